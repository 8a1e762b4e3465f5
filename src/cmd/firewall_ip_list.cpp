/*
 * Lists the global IP rules. A read failure becomes a "query_failed" database error. The message
 * counts the rules, e.g. "3 IP rule(s)". No network lock is taken here, unlike the commands that
 * change rules.
 */
#include <fmt/format.h>

#include "cmd/command.h"
#include "cmd/output.h"
#include "firewall/firewall.h"
#include "store/store.h"

namespace quorix::cmd {

extern constexpr Command kFirewallIpList{
    "firewall ipList", "List every rule in the global IP allow/deny list", {}, [](const Args&) {
      store::Db db = store::openDb();
      std::vector<firewall::IPRule> rules;
      try {
        rules = firewall::listIPs(db);
      } catch (const std::exception& e) {
        throw store::dbError("query_failed", e);
      }
      std::vector<Row> rows;
      for (const auto& r : rules)
        rows.push_back(Row{{"id", r.id}, {"action", r.action}, {"ip", r.ip}, {"note", r.note}});
      printSuccess("firewall_ip", rows, fmt::format("{} IP rule(s)", rows.size()));
    }};

}  // namespace quorix::cmd
