/*
 * Removes one global IP rule by id. An empty --id is refused before the database opens. The
 * removal runs under the network lock, with failures mapped by the firewall package. The audit
 * entry, with an empty detail, is written after the lock is released.
 */
#include "audit/audit.h"
#include "cmd/command.h"
#include "cmd/output.h"
#include "firewall/firewall.h"
#include "network/network.h"
#include "store/store.h"

namespace quorix::cmd {

constexpr Flag kFlags[] = {{"id", FlagType::String, "", "rule id, see `firewall ipList`"}};

extern constexpr Command kFirewallIpRemove{
    "firewall ipRemove", "Remove one rule from the global IP allow/deny list", kFlags,
    [](const Args& args) {
      // The id is not checked here beyond being non-empty; removeIP decides whether it names a
      // rule.
      const std::string& id = args.str("id");
      if (id.empty()) throw AppError(code::kValidation, "id_required", "--id is required");
      store::Db db = store::openDb();
      {
        network::Lock lock(db);
        try {
          firewall::removeIP(db, id);
        } catch (const std::exception& e) {
          throw firewall::resolveError(e);
        }
      }
      audit::record(db, "firewall.ipRemove", id, "");
      printSuccess("firewall_ip", std::vector<Row>{Row{{"id", id}}}, "rule removed");
    }};

}  // namespace quorix::cmd
