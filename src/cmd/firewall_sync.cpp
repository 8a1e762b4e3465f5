/*
 * Calls the network package's filter apply on the current database state and reports success with
 * an empty row list.
 */
#include "cmd/command.h"
#include "cmd/output.h"
#include "network/network.h"
#include "store/store.h"

namespace quorix::cmd {

extern constexpr Command kFirewallSync{
    "firewall sync",
    "Regenerate and reload the live nftables ruleset from the current database state",
    {},
    [](const Args&) {
      store::Db db = store::openDb();
      network::applyFilters(db);
      printSuccess("firewall", std::vector<Row>{}, "ruleset synced");
    }};

}  // namespace quorix::cmd
