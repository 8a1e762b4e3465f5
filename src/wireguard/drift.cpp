#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "core/file.h"
#include "core/net/prefix.h"
#include "core/strings.h"
#include "wireguard/wireguard.h"

namespace quorix::wireguard {

namespace {

// The dump writes "(none)" for no address and may order the addresses its
// own way; both sides are compared as sets of canonical blocks.
std::set<std::string> addressSet(const std::vector<std::string>& texts) {
  std::set<std::string> out;
  for (const std::string& t : texts) {
    std::string_view text = trim(t);
    if (text.empty() || text == "(none)") continue;
    out.insert(net::canonicalRule(text).value_or(std::string(text)));
  }
  return out;
}

std::set<std::string> liveAddresses(const PeerStatus& peer) {
  std::vector<std::string> parts;
  for (std::string_view part : split(peer.allowedIps, ',')) parts.emplace_back(part);
  return addressSet(parts);
}

}  // namespace

PeerDrift peerDrift(const std::vector<Device>& devices, bool ipv6,
                    const std::map<std::string, PeerStatus>& peers) {
  PeerDrift drift;
  std::set<std::string> wanted;
  for (const Device& d : devices) {
    if (!d.enabled) continue;
    wanted.insert(d.publicKey);
    auto live = peers.find(d.publicKey);
    if (live == peers.end())
      drift.missing++;
    else if (liveAddresses(live->second) != addressSet(allowedIps(d, ipv6)))
      drift.changed++;
  }
  for (const auto& [key, peer] : peers)
    if (!wanted.count(key)) drift.extra++;
  return drift;
}

std::string Drift::describe() const {
  std::string text = fmt::format("{} missing, {} extra, {} changed peer(s)", peers.missing,
                                 peers.extra, peers.changed);
  if (file) text += "; wg0.conf rewritten";
  return text;
}

Drift drift(store::Db& db, const LiveStatus& live) {
  Drift drift;
  if (!live.up) return drift;
  // Without a usable key file a sync would make a new server key, which
  // cuts every tunnel: that is left to an operator's sync, never done behind
  // their back, so nothing is judged.
  std::optional<std::string> key;
  try {
    key = storedServerKey();
  } catch (const std::exception&) {
  }
  if (!key) return drift;
  // Judged against what a sync would write: a device left out of the file is
  // no drift to repair.
  std::vector<Device> devices = renderable(listDevices(db), nullptr);
  drift.enabledDevices = static_cast<int>(
      std::count_if(devices.begin(), devices.end(), [](const Device& d) { return d.enabled; }));
  const bool ipv6 = ipv6Available();
  drift.peers = peerDrift(devices, ipv6, live.peers);
  drift.file = readFile(kConfigPath) != renderServerConfig(*key, devices, ipv6);
  return drift;
}

}  // namespace quorix::wireguard
