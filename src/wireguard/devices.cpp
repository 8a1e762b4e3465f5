/*
 * Reads the devices table for the tunnel server. nextAddress picks the lowest free IPv4 tunnel
 * address, and listDevices loads each device with its account, package and effective speed limits.
 * collectSeen copies live handshake times into last_seen_at; its one-argument form takes the
 * status from ops().
 */
#include <arpa/inet.h>
#include <fmt/format.h>

#include <set>

#include "core/strings.h"
#include "shaping/shaping.h"
#include "wireguard/wireguard.h"

namespace quorix::wireguard {

namespace {

// Missing or non-numeric text gives no value, which listDevices turns into -1 or passes on to
// shaping::effective.
std::optional<int> toInt(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  auto n = parseInt(*v);
  return n ? std::optional<int>(static_cast<int>(*n)) : std::nullopt;
}

}  // namespace

std::string nextAddress(store::Db& db) {
  std::set<uint32_t> used = {0x0A080001};
  for (const auto& row : db.query("SELECT address FROM devices").rows) {
    in_addr a;
    if (row[0] && inet_pton(AF_INET, row[0]->c_str(), &a) == 1) used.insert(ntohl(a.s_addr));
  }
  // 10.8.0.255 is the broadcast address: stop before it.
  for (uint32_t host = 0x0A080001; host < 0x0A0800FF; host++) {
    if (!used.count(host))
      return fmt::format("{}.{}.{}.{}", host >> 24, (host >> 16) & 255, (host >> 8) & 255,
                         host & 255);
  }
  throw Error(Failure::SubnetFull);
}

std::vector<Device> listDevices(store::Db& db) {
  // NULL address6, account, last-seen and disabled_by come back as empty text. Devices are ordered
  // by creation time, with ties broken by numeric address rather than text order.
  auto r = db.query(
      "SELECT d.id, d.name, d.address, IFNULL(d.address6, ''), IFNULL(a.username, ''),"
      " IFNULL(DATE_FORMAT(d.last_seen_at, '%Y-%m-%d %H:%i:%s'), ''), IFNULL(d.disabled_by, ''),"
      " d.public_key, d.private_key, d.preshared_key, d.state = 'enable', IFNULL(p.name, ''),"
      " d.down_kbps, d.up_kbps, p.down_kbps, p.up_kbps"
      " FROM devices d LEFT JOIN accounts a ON a.id = d.account_id"
      " LEFT JOIN packages p ON p.id = a.package_id"
      " ORDER BY d.created_at, INET_ATON(d.address)");
  std::vector<Device> out;
  out.reserve(r.rows.size());
  for (const auto& row : r.rows) {
    auto s = [&](size_t i) { return row[i].value_or(""); };
    Device d;
    d.id = s(0), d.name = s(1), d.address = s(2), d.address6 = s(3), d.account = s(4);
    d.lastSeen = s(5), d.disabledBy = s(6);
    d.publicKey = s(7), d.privateKey = s(8), d.presharedKey = s(9);
    // The SQL comparison arrives as "1" only when the state is 'enable'; any other state, or NULL,
    // leaves the device disabled.
    d.enabled = s(10) == "1";
    d.package = s(11);
    auto ownDown = toInt(row[12]), ownUp = toInt(row[13]);
    // -1 marks "no own limit"; the effective limits come from shaping::effective on the device's
    // own value and the package's.
    d.ownDown = ownDown.value_or(-1), d.ownUp = ownUp.value_or(-1);
    d.effDown = shaping::effective(ownDown, toInt(row[14]));
    d.effUp = shaping::effective(ownUp, toInt(row[15]));
    out.push_back(std::move(d));
  }
  return out;
}

int collectSeen(store::Db& db) {
  return collectSeen(db, ops().status());
}

int collectSeen(store::Db& db, const LiveStatus& live) {
  // Nothing is written when the interface is down or when no peer has a handshake yet.
  if (!live.up) return 0;
  std::string values;
  std::vector<store::Param> params;
  for (const auto& [key, peer] : live.peers) {
    if (peer.latestHandshake <= 0) continue;
    // The handshakes form a derived table of key/time rows, joined to devices by public key in one
    // statement for all peers.
    values += values.empty() ? "SELECT ? AS k, ? AS t" : " UNION ALL SELECT ?, ?";
    params.push_back(key);
    params.push_back(static_cast<long long>(peer.latestHandshake));
  }
  if (params.empty()) return 0;
  // last_seen_at only moves forward, so an older handshake never replaces a newer time; the answer
  // is the row count the update reports.
  return static_cast<int>(
      db.exec("UPDATE devices d JOIN (" + values +
                  ") seen ON d.public_key = seen.k"
                  " SET d.last_seen_at = FROM_UNIXTIME(seen.t)"
                  " WHERE d.last_seen_at IS NULL OR d.last_seen_at < FROM_UNIXTIME(seen.t)",
              params));
}

}  // namespace quorix::wireguard
