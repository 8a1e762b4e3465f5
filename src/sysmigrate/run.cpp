/*
 * Brings an installed system up to date in fixed steps that all report into one Result: applied
 * lists what changed, warnings what failed. No step lets an error escape, so a failure in one
 * never stops the later steps. Nothing runs unless every app's user exists. The broker is
 * installed and started before sudoRules, which removes the sudo rules only once the broker's
 * admin socket exists.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "core/file.h"
#include "core/strings.h"
#include "sysmigrate/steps.h"

namespace quorix::sysmigrate {

namespace {

// Compared against the trimmed file, because the stock message begins with an empty line.
constexpr std::string_view kDebianMotd = "The programs included with the Debian";
constexpr const char* kSudoRules[] = {"quorix-admin", "quorix-api-exec", "quorix-portal",
                                      "quorix-api"};

// lstat checks the name itself, so a dangling link still counts as existing.
bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// wg0 comes up after the database server: its PostUp runs the program.
void wireguardStartOrder(Result& r) {
  bool changed = false;
  try {
    changed = writeFile(std::string(kUnitDir) + "/wg-quick@wg0.service.d/quorix.conf",
                        "[Unit]\nAfter=mariadb.service\nWants=mariadb.service\n", 0644);
  } catch (const std::exception& e) {
    r.warnings.push_back(e.what());
  }
  // systemd is reloaded only when the drop-in's content changed.
  if (!changed) return;
  r.applied.push_back("wg-quick drop-in");
  runReported(r, "systemctl", {"daemon-reload"});
}

// The stock Debian message (which starts with an empty line) and an empty
// file are replaced; the operator's own message is kept.
void loginBanner(Result& r) {
  std::string text;
  try {
    text = readFileOrThrow(kMotdPath);
  } catch (const std::system_error& e) {
    // A missing file is treated as empty, so the banner gets written; any other read error leaves
    // the file untouched.
    if (e.code() != std::errc::no_such_file_or_directory) {
      r.warnings.push_back(e.what());
      return;
    }
  }
  std::string_view rest = trim(text);
  // An empty or whitespace-only file, or one starting with the stock text, is replaced.
  if (!rest.empty() && !startsWith(rest, kDebianMotd)) return;
  try {
    writeFile(kMotdPath, banner(), 0644);
    r.applied.push_back("login banner");
  } catch (const std::exception& e) {
    r.warnings.push_back(e.what());
  }
}

void missingPackages(Result& r) {
  std::vector<std::string> packages;
  for (const RequiredTool& t : kRequiredTools)
    if (ops().lookPath(t.tool).empty()) packages.push_back(t.package);
  if (packages.empty()) return;
  std::sort(packages.begin(), packages.end());
  packages.erase(std::unique(packages.begin(), packages.end()), packages.end());
  // Run through env so apt-get sees DEBIAN_FRONTEND=noninteractive and never waits for an answer.
  std::vector<std::string> args = {"DEBIAN_FRONTEND=noninteractive", "apt-get", "install", "-y",
                                   "--no-install-recommends"};
  args.insert(args.end(), packages.begin(), packages.end());
  if (!runReported(r, "env", args)) return;
  std::string joined;
  for (const std::string& p : packages) joined += (joined.empty() ? "" : ", ") + p;
  r.applied.push_back("packages installed: " + joined);
}

// A running broker is left alone: after an update it restarts itself.
void brokerService(Result& r) {
  bool changed = false;
  try {
    changed = writeFile(std::string(kUnitDir) + "/quorix-broker.service", brokerUnit(), 0644);
  } catch (const std::exception& e) {
    r.warnings.push_back(e.what());
    return;
  }
  if (changed) {
    r.applied.push_back("broker unit");
    runReported(r, "systemctl", {"daemon-reload"});
  }
  // Enabling runs on every pass, whether or not the unit changed.
  runReported(r, "systemctl", {"enable", "quorix-broker"});
  // An empty error means the broker is already active, so it is not started again.
  if (ops().command("systemctl", {"is-active", "--quiet", "quorix-broker"}).error.empty()) return;
  if (runReported(r, "systemctl", {"start", "quorix-broker"}))
    r.applied.push_back("broker started");
}

// Once the broker serves the admin panel, the web apps no longer reach the
// program through sudo.
void sudoRules(Result& r) {
  // Without the broker's admin socket the rules stay, since the apps would still need them.
  if (!exists(std::string(kBrokerDir) + "/admin.sock")) return;
  for (const char* name : kSudoRules) {
    std::string path = std::string(kSudoersDir) + "/" + name;
    if (!exists(path)) continue;
    if (::unlink(path.c_str()) == 0)
      r.applied.push_back("sudo rule " + std::string(name) + " removed");
    else
      r.warnings.push_back(std::system_error(errno, std::generic_category(), path).what());
  }
}

}  // namespace

// Answers true on success; on failure the command's error message becomes a warning.
bool runReported(Result& r, const std::string& program, const std::vector<std::string>& args) {
  CommandResult c = ops().command(program, args);
  if (c.error.empty()) return true;
  r.warnings.push_back(c.error);
  return false;
}

Result run() {
  Result r;
  for (const App& app : kApps)
    if (!ops().userExists(app.user)) return r;
  fixWebCodeOwnership(r);
  wireguardStartOrder(r);
  loginBanner(r);
  missingPackages(r);
  brokerService(r);
  updatePhpFpm(r);
  sudoRules(r);
  return r;
}

}  // namespace quorix::sysmigrate
