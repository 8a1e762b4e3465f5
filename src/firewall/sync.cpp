#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/file.h"
#include "core/process.h"
#include "firewall/firewall.h"

namespace quorix::firewall {

std::function<void(const std::string& path)> loadRuleset = [](const std::string& path) {
  proc::Output r = proc::run({"nft", "-f", path}, {}, proc::Streams::Combined);
  if (!r.ok())
    throw Error(fmt::format("nft -f {}: {}: {}", path, r.failure(), proc::trimmed(r.out)));
};

namespace {

[[noreturn]] void writeFailed(int err) {
  throw Error(fmt::format("writing {}: {}", kRulesetPath, std::strerror(err)));
}

// A new file beside the ruleset (mkstemp makes it 0600), so the rename that
// puts it in place never crosses a file system.
std::string writeCandidate(const std::string& text) {
  std::string path = std::string(kRulesetPath) + ".tmp.XXXXXX";
  UniqueFd fd(::mkostemp(path.data(), O_CLOEXEC));
  if (fd.get() < 0) writeFailed(errno);
  try {
    writeAllOrThrow(fd.get(), text, path);
    if (::fsync(fd.get()) != 0) writeFailed(errno);
  } catch (const std::system_error& e) {
    ::unlink(path.c_str());
    writeFailed(e.code().value());
  } catch (...) {
    ::unlink(path.c_str());
    throw;
  }
  return path;
}

}  // namespace

namespace {

// The ruleset the database asks for, and the rows it had to leave out.
std::string rendered(store::Db& db, std::vector<skipped::Row>& left) {
  std::vector<PortState> ports = listPorts(db);
  std::vector<IPRule> ips;
  for (IPRule& rule : listIPs(db)) {
    if (std::string why = ipRuleProblem(rule); !why.empty())
      left.push_back({"firewall_ips", rule.id, why});
    else
      ips.push_back(std::move(rule));
  }
  std::vector<DeviceFilter> filters = loadDeviceFilters(db, &left);
  return renderRuleset(ports, ips, filters);
}

}  // namespace

std::string ipRuleProblem(const IPRule& rule) {
  if (!net::parseRule(rule.ip)) return "invalid address";
  if (rule.action != "allow" && rule.action != "deny") return "invalid action";
  return "";
}

std::string currentRuleset(store::Db& db) {
  std::vector<skipped::Row> left;
  return rendered(db, left);
}

bool rulesetDrifted(store::Db& db) {
  return readFile(kRulesetPath) != currentRuleset(db);
}

void sync(store::Db& db) {
  std::vector<skipped::Row> left;
  std::string text = rendered(db, left);

  // The ruleset file always holds what the kernel last accepted: the new text
  // is loaded from a file of its own and takes the ruleset's name only once
  // nft took it. A refused text leaves the old file and the old table alone.
  std::string candidate = writeCandidate(text);
  try {
    loadRuleset(candidate);
  } catch (...) {
    ::unlink(candidate.c_str());
    throw;
  }
  // Failing here leaves the kernel ahead of the file until the next sync;
  // the command still fails, so the operator hears of it.
  if (::rename(candidate.c_str(), kRulesetPath) != 0) {
    int err = errno;
    ::unlink(candidate.c_str());
    writeFailed(err);
  }
  skipped::leftOut(kRulesetPath, left);
}

}  // namespace quorix::firewall
