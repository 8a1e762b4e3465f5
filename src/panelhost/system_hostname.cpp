#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "core/file.h"
#include "panelhost/panelhost.h"
#include "panelhost/rewrite.h"

namespace quorix::panelhost {

namespace {

constexpr const char* kCloudConfig = "/etc/cloud/cloud.cfg";
constexpr const char* kCloudConfigDir = "/etc/cloud/cloud.cfg.d";
constexpr const char* kCloudPreserve = "/etc/cloud/cloud.cfg.d/99-quorix-preserve-hostname.cfg";

// cloud-init would set the instance's original name again at the next boot.
void keepNameAcrossCloudInit() {
  std::error_code ec;
  // Without cloud-init's configuration nothing is written; an error checking it counts as absent.
  if (!std::filesystem::exists(kCloudConfig, ec)) return;
  // Failures here are swallowed: the host name is already set.
  try {
    if (std::filesystem::create_directory(kCloudConfigDir, ec))
      std::filesystem::permissions(kCloudConfigDir, std::filesystem::perms(0755), ec);
    replaceFile(kCloudPreserve, "preserve_hostname: true\n", 0644);
  } catch (const std::exception&) {
  }
}

}  // namespace

void syncSystemHostname(const std::string& newHost) {
  proc::Output out = runCommand()("hostnamectl", {"set-hostname", newHost});
  if (!out.ok())
    throw std::runtime_error("hostnamectl: " + out.failure() + ": " + proc::trimmed(out.out));
  std::string hosts = readFileOrThrow(kHostsPath);
  std::string line = "127.0.1.1 " + newHost + " " + newHost.substr(0, newHost.find('.'));
  if (!re2::RE2::GlobalReplace(&hosts, etcHostsLineRe(), literalRewrite(line)))
    hosts += "\n" + line + "\n";
  try {
    replaceFile(kHostsPath, hosts, 0644);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("updating /etc/hosts: ") + e.what());
  }
  keepNameAcrossCloudInit();
}

}  // namespace quorix::panelhost
