/*
 * Lists the known ports as the firewall package reports them, each with its enabled state,
 * protocol and start and end port. A read failure becomes a "query_failed" database error. The
 * message gives the count, e.g. "4 known ports".
 */
#include <fmt/format.h>

#include "cmd/command.h"
#include "cmd/output.h"
#include "firewall/firewall.h"
#include "store/store.h"

namespace quorix::cmd {

extern constexpr Command kFirewallPortList{
    "firewall portList",
    "List every known port and whether it's currently enabled",
    {},
    [](const Args&) {
      store::Db db = store::openDb();
      std::vector<firewall::PortState> ports;
      try {
        ports = firewall::listPorts(db);
      } catch (const std::exception& e) {
        throw store::dbError("query_failed", e);
      }
      std::vector<Row> rows;
      for (const auto& p : ports)
        rows.push_back(Row{{"enabled", p.enabled},
                           {"name", p.name},
                           {"port_end", p.portEnd},
                           {"port_start", p.portStart},
                           {"protocol", p.protocol}});
      printSuccess("firewall_port", rows, fmt::format("{} known ports", rows.size()));
    }};

}  // namespace quorix::cmd
