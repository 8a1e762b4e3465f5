/*
 * Opens or closes one known port by name. The name is required. The change runs under the network
 * lock with the requester's address passed along, and failures are mapped by the firewall package.
 * The audit entry and output follow once the lock's block ends.
 */
#include "audit/audit.h"
#include "cmd/command.h"
#include "cmd/output.h"
#include "firewall/firewall.h"
#include "network/network.h"
#include "store/store.h"

namespace quorix::cmd {

namespace {

void run(const Args& args) {
  const std::string& name = args.str("name");
  // --enabled defaults to "true", so --name=ssh alone enables the port; closing it needs
  // --enabled=false.
  bool enabled = args.boolean("enabled");
  if (name.empty())
    throw AppError(code::kValidation, "name_required",
                   "--name is required (see `firewall portList`)");
  store::Db db = store::openDb();
  {
    network::Lock lock(db);
    try {
      // currentIp lets the firewall package judge whether closing ssh or admin would cut off the
      // requester.
      firewall::setPort(db, name, enabled, args.str("currentIp"));
    } catch (const std::exception& e) {
      throw firewall::resolveError(e);
    }
  }
  const char* state = enabled ? "enabled" : "disabled";
  audit::record(db, "firewall.portSet", name, state);
  printSuccess("firewall_port", std::vector<Row>{Row{{"enabled", enabled}, {"name", name}}},
               "port " + quote(name) + " " + state);
}

}  // namespace

constexpr Flag kFlags[] = {
    {"name", FlagType::String, "", "known port name, see `firewall portList`"},
    {"enabled", FlagType::Bool, "true", "true to allow traffic on this port, false to close it"},
    {"currentIp", FlagType::String, "",
     "the requester's own IP \u2014 required to disable ssh/admin, refused otherwise"}};

extern constexpr Command kFirewallPortSet{
    "firewall portSet",
    "Enable or disable one known port \u2014 refuses to disable ssh/admin if that would "
    "block --currentIp itself, no override",
    kFlags, run};

}  // namespace quorix::cmd
