/*
 * Implements `wireguard sync`: it applies the database's peers to wg0, then its rate caps, and
 * prints an empty success record. Errors from either step propagate.
 */
#include "cmd/command.h"
#include "cmd/output.h"
#include "network/network.h"
#include "store/store.h"

namespace quorix::cmd {

namespace {

void sync(const Args&) {
  store::Db db = store::openDb();
  network::applyPeers(db);
  network::applyRates(db);
  printSuccess("wireguard", std::vector<Row>{}, "wg0 synced");
}

}  // namespace

extern constexpr Command kWireguardSync{
    "wireguard sync",
    "Regenerate wg0.conf from the database and apply it live (starts wg0 if it is down)",
    {},
    sync};

}  // namespace quorix::cmd
