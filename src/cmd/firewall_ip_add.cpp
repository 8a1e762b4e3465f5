/*
 * Adds an allow or deny rule for one IP address or CIDR block. The required flags are checked
 * before the database opens. The insert runs while a network lock is held, and any failure there
 * goes through the firewall package's error mapping. The audit entry and output come after the
 * lock's block ends.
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
  const std::string &ip = args.str("ip"), &action = args.str("action"), &note = args.str("note");
  if (ip.empty()) throw AppError(code::kValidation, "ip_required", "--ip is required");
  if (action.empty())
    throw AppError(code::kValidation, "action_required",
                   "--action is required (\"allow\" or \"deny\")");
  store::Db db = store::openDb();
  std::string id;
  {
    // The lock lives only in this block, so it is released before auditing and printing.
    network::Lock lock(db);
    try {
      // The requester's address goes in with the rule; per the flag's description, a rule denying
      // that address itself is refused.
      id = firewall::addIP(db, ip, action, note, args.str("currentIp"));
    } catch (const std::exception& e) {
      throw firewall::resolveError(e);
    }
  }
  // Only "deny" reads "denied"; every other action that got past addIP reads "allowed".
  const char* done = action == "deny" ? "denied" : "allowed";
  audit::record(db, "firewall.ipAdd", ip, done);
  printSuccess("firewall_ip",
               std::vector<Row>{Row{{"id", id}, {"action", action}, {"ip", ip}, {"note", note}}},
               ip + " " + done);
}

}  // namespace

constexpr Flag kFlags[] = {
    {"ip", FlagType::String, "", "IP address or CIDR block"},
    {"action", FlagType::String, "", "\"allow\" or \"deny\""},
    {"note", FlagType::String, "", "optional label, e.g. \"office\""},
    {"currentIp", FlagType::String, "",
     "the requester's own IP \u2014 required to deny it, refused otherwise"}};

extern constexpr Command kFirewallIpAdd{
    "firewall ipAdd",
    "Add a permanent allow/deny rule for one IP or CIDR block \u2014 refuses to deny "
    "--currentIp itself, no override",
    kFlags, run};

}  // namespace quorix::cmd
