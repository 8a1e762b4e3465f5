#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <system_error>

#include "core/file.h"
#include "core/process.h"
#include "core/strings.h"
#include "wireguard/wireguard.h"

namespace quorix::wireguard {

bool ipv6Available() {
  auto text = readFile(kIpv6Switch);
  return text && trim(*text) == "0";
}

namespace {

std::string combinedFailure(const std::string& what, const proc::Output& r) {
  return hideKeys(what + ": " + r.failure() + ": " + proc::trimmed(r.out));
}

// While wg-quick brings wg0 up it runs `quorix wireguard shape`, which must
// not wait for the lock this process holds; the marker tells it that the caps
// follow right after.
class StartingMarker {
 public:
  StartingMarker() {
    ::mkdir("/run/quorix", 0755);
    try {
      replaceFile(kStartingMarker, std::to_string(::getpid()) + "\n", 0644);
      made_ = true;
    } catch (const std::exception&) {
    }
  }
  ~StartingMarker() {
    if (made_) ::unlink(kStartingMarker);
  }

 private:
  bool made_ = false;
};

}  // namespace

void syncWithTools(store::Db& db) {
  std::vector<skipped::Row> left;
  std::vector<Device> devices = renderable(listDevices(db), &left);
  std::string key = serverKey();
  bool ipv6 = ipv6Available();
  std::string rendered = renderServerConfig(key, devices, ipv6);
  try {
    replaceFile(kConfigPath, rendered, 0600);
  } catch (const std::system_error& e) {
    throw std::runtime_error(std::string("writing ") + kConfigPath + ": " + e.code().message());
  }
  skipped::leftOut(kConfigPath, left);

  if (!proc::run({"wg", "show", kInterface}).ok()) {
    StartingMarker marker;
    proc::Output r =
        proc::run({"systemctl", "enable", "--now", "wg-quick@wg0"}, {}, proc::Streams::Combined);
    if (!r.ok())
      throw std::runtime_error(combinedFailure("systemctl enable --now wg-quick@wg0", r));
    return;
  }
  // The stripped text is made here rather than by `wg-quick strip`: the
  // script reads the file line by line in the shell and took most of the
  // time of a device change at a full subnet. A test holds the two equal.
  std::string stripped = stripConfig(rendered);
  if (ipv6) {
    proc::Output r = proc::run({"ip", "-6", "addr", "replace", kServerAddress6, "dev", kInterface},
                               {}, proc::Streams::Combined);
    if (!r.ok()) throw std::runtime_error(combinedFailure("ip -6 addr replace", r));
  }
  proc::Output r =
      proc::run({"wg", "syncconf", kInterface, "/dev/stdin"}, stripped, proc::Streams::Combined);
  if (!r.ok()) throw std::runtime_error(combinedFailure("wg syncconf", r));
}

std::string stripConfig(std::string_view config) {
  static const char* const kQuickOnly[] = {"Address", "DNS",     "MTU",      "Table",     "PreUp",
                                           "PostUp",  "PreDown", "PostDown", "SaveConfig"};
  std::string out;
  bool inInterface = false;
  for (std::string_view line : split(config, '\n')) {
    std::string_view content = trim(line.substr(0, line.find('#')));
    std::string_view key = trim(content.substr(0, content.find('=')));
    if (startsWith(key, "[")) inInterface = key == "[Interface]";
    bool quickOnly = false;
    if (inInterface)
      for (const char* k : kQuickOnly) quickOnly = quickOnly || key == k;
    if (!quickOnly) (out += line) += '\n';
  }
  // split() yields one empty piece after the final newline, which stands
  // for the blank line wg-quick prints at the end.
  return out;
}

LiveStatus parseDump(std::string_view dump) {
  LiveStatus live;
  live.up = true;
  auto lines = split(trim(dump), '\n');
  for (size_t i = 1; i < lines.size(); i++) {
    auto f = split(lines[i], '\t');
    if (f.size() <= 6) continue;
    PeerStatus p;
    std::string ep(f[2]);
    auto colon = ep.rfind(':');
    if (colon != std::string::npos) {
      std::string host = ep.substr(0, colon);
      if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
      unsigned char buf[16];
      std::string bare = host.substr(0, host.find('%'));
      bool ip = inet_pton(AF_INET, bare.c_str(), buf) == 1 ||
                (ep.front() == '[' && inet_pton(AF_INET6, bare.c_str(), buf) == 1);
      auto port = parseInt(std::string_view(ep).substr(colon + 1));
      if (ip && port && *port >= 0 && *port <= 65535) p.endpoint = host;
    }
    auto num = [](std::string_view s) -> uint64_t {
      uint64_t n = 0;
      auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
      return ec == std::errc() && end == s.data() + s.size() ? n : 0;
    };
    p.allowedIps = std::string(f[3]);
    p.latestHandshake = static_cast<int64_t>(num(f[4]));
    p.rxBytes = num(f[5]);
    p.txBytes = num(f[6]);
    live.peers[std::string(f[0])] = p;
  }
  return live;
}

LiveStatus statusWithTool() {
  proc::Output r = proc::run({"wg", "show", kInterface, "dump"});
  if (!r.ok()) return LiveStatus{};
  return parseDump(r.out);
}

}  // namespace quorix::wireguard
