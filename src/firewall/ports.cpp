/*
 * Holds the fixed table of service ports, reads which of them the database has closed, and changes
 * one port's state. Both listPorts and setPort accept only names from knownPorts, so database rows
 * for other names never reach the ruleset. setPort writes its row and then calls sync, which
 * rebuilds and loads the whole firewall from the database.
 */
#include <algorithm>
#include <array>

#include "core/uuid.h"
#include "firewall/firewall.h"

namespace quorix::firewall {

std::span<const KnownPort> knownPorts() {
  static constexpr std::array<KnownPort, 7> ports = {{
      {"ssh", 22, 22, "tcp"},
      {"http", 80, 80, "tcp"},
      {"https", 443, 443, "tcp"},
      {"admin", 2031, 2031, "tcp"},
      {"user", 2083, 2083, "tcp"},
      {"api", 2304, 2304, "tcp"},
      {"wireguard", 51820, 51820, "udp"},
  }};
  return ports;
}

std::vector<PortState> listPorts(store::Db& db) {
  std::vector<PortState> states;
  // Every known port starts open, so a port without a row, or with a NULL enabled column, stays
  // open. Only the text "0" closes it, and when one name has two rows, the last row read wins.
  for (const KnownPort& port : knownPorts()) states.push_back({port, true});
  // Rows for names that are not known ports are left over from elsewhere and
  // mean nothing here.
  for (const auto& row : db.query("SELECT name, enabled FROM firewall_ports").rows) {
    for (PortState& state : states)
      if (row[0] && state.name == *row[0]) state.enabled = row[1].value_or("1") != "0";
  }
  return states;
}

std::span<const std::string_view> criticalPortNames() {
  static constexpr std::array<std::string_view, 2> names = {"ssh", "admin"};
  return names;
}

void setPort(store::Db& db, std::string_view name, bool enabled, std::string_view currentIP) {
  auto ports = knownPorts();
  if (std::none_of(ports.begin(), ports.end(), [&](const KnownPort& p) { return p.name == name; }))
    throw Refused(Failure::PortNotFound);
  auto critical = criticalPortNames();
  // Closing ssh or admin is refused unless the caller's address is allow-listed, because
  // allow-listed sources are accepted before any port drop and keep their access.
  if (!enabled && std::find(critical.begin(), critical.end(), name) != critical.end() &&
      !isAllowListed(db, currentIP))
    throw Refused(Failure::WouldLockOut);
  db.exec(
      "INSERT INTO firewall_ports (id, name, enabled) VALUES (?, ?, ?)"
      " ON DUPLICATE KEY UPDATE enabled = VALUES(enabled)",
      {newUuid(), std::string(name), enabled});
  sync(db);
}

}  // namespace quorix::firewall
