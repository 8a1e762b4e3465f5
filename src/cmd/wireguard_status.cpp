/*
 * Implements `wireguard status`. One live reading of wg0 becomes a single record with the up flag
 * and an object of peers keyed by their map key. Each peer carries its last handshake and received
 * and sent bytes. An empty peer set prints as an empty object.
 */
#include <fmt/format.h>

#include "cmd/command.h"
#include "cmd/output.h"
#include "wireguard/wireguard.h"

namespace quorix::cmd {

namespace {

void status(const Args&) {
  wireguard::LiveStatus live = wireguard::ops().status();
  Row peers = Row::object();
  for (const auto& [key, p] : live.peers)
    peers[key] = Row{
        {"latest_handshake", p.latestHandshake}, {"rx_bytes", p.rxBytes}, {"tx_bytes", p.txBytes}};
  printSuccess("wireguard", std::vector<Row>{Row{{"peers", peers}, {"up", live.up}}},
               fmt::format("wg0 up={}, {} peer(s)", live.up, live.peers.size()));
}

}  // namespace

extern constexpr Command kWireguardStatus{
    "wireguard status",
    "Report whether wg0 is up and each device's last handshake and traffic",
    {},
    status};

}  // namespace quorix::cmd
