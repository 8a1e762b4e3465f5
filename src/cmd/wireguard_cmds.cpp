// wireguard sync, status and shape.
#include <fmt/format.h>

#include "cmd/command.h"
#include "cmd/output.h"
#include "network/network.h"
#include "shaping/shaping.h"
#include "store/store.h"
#include "wireguard/wireguard.h"

namespace quorix::cmd {

namespace {

// Applies the database's peers to wg0 and then its rate caps. An exception from either step
// propagates before the success line is printed.
void sync(const Args&) {
  store::Db db = store::openDb();
  network::applyPeers(db);
  network::applyRates(db);
  printSuccess("wireguard", std::vector<Row>{}, "wg0 synced");
}

// Reads wg0 once and lists each peer under its map key, with its last handshake and byte counters.
// peers starts as an explicit object, so no peers prints {} rather than null.
void status(const Args&) {
  wireguard::LiveStatus live = wireguard::ops().status();
  Row peers = Row::object();
  for (const auto& [key, p] : live.peers)
    peers[key] = Row{
        {"latest_handshake", p.latestHandshake}, {"rx_bytes", p.rxBytes}, {"tx_bytes", p.txBytes}};
  printSuccess("wireguard", std::vector<Row>{Row{{"peers", peers}, {"up", live.up}}},
               fmt::format("wg0 up={}, {} peer(s)", live.up, live.peers.size()));
}

void shape(const Args&) {
  store::Db db = store::openDb();
  {
    // wg-quick runs this while bringing wg0 up; when the process holding
    // the lock is that very start, it applies the caps itself afterwards.
    auto lock = network::Lock::unlessStartingInterface(db);
    // Without the lock nothing is applied here, yet the command still reports success, because the
    // process starting the interface applies the caps.
    if (lock) network::applyRatesHoldingLock(db);
  }
  size_t count = 0;
  try {
    // The count only feeds the report. A failure leaves it at 0 instead of failing a run whose
    // caps were already handled.
    count = shaping::limits(db).size();
  } catch (const std::exception&) {
  }
  printSuccess("wireguard", std::vector<Row>{Row{{"limited_devices", count}}},
               "speed caps applied");
}

}  // namespace

// Each factory pairs a command name and help text with one of the handlers above, with no flags.
Command wireguardSyncCommand() {
  return {"wireguard sync",
          "Regenerate wg0.conf from the database and apply it live (starts wg0 if it is down)",
          {},
          sync};
}

Command wireguardStatusCommand() {
  return {"wireguard status",
          "Report whether wg0 is up and each device's last handshake and traffic",
          {},
          status};
}

Command wireguardShapeCommand() {
  return {"wireguard shape",
          "Apply the devices' speed caps to wg0 (run by wg-quick when the interface comes up)",
          {},
          shape};
}

}  // namespace quorix::cmd
