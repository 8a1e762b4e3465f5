/*
 * Defines "ipban ban". The address is canonicalised and loopback is refused. A jail is required
 * and checked with fail2ban, and a ban covering --currentIp is refused. Only then is the ban made.
 * A failed ban is a system error, and the audit entry is written only if the database opens.
 */
#include "audit/audit.h"
#include "cmd/command.h"
#include "cmd/output.h"
#include "fail2ban/fail2ban.h"
#include "store/store.h"

namespace quorix::cmd {

namespace {

void run(const Args& args) {
  std::string ip = fail2ban::canonicalAddress(args.str("ip"));
  if (fail2ban::holdsLoopback(ip))
    throw AppError(code::kValidation, "invalid_ip", "the loopback address cannot be banned");
  const std::string& jail = args.str("jail");
  if (jail.empty())
    throw AppError(code::kValidation, "jail_required", "--jail is required (see `ipban list`)");
  fail2ban::jailsFor(jail);
  // Checked before banIP, so a refused ban changes nothing in fail2ban.
  if (fail2ban::covers(ip, args.str("currentIp")))
    throw AppError(code::kPermission, "would_lock_out", "this ban would cut off your own address");
  try {
    fail2ban::banIP(jail, ip);
  } catch (const std::exception& e) {
    throw AppError(code::kSystem, "ban_failed", e.what());
  }
  // The ban is in place: a journal that cannot be reached does not undo it.
  if (std::optional<store::Db> db = store::tryOpen()) audit::record(*db, "ipban.ban", ip, jail);
  printSuccess("ipban", std::vector<Row>{Row{{"ip", ip}, {"jail", jail}}},
               ip + " banned in jail " + quote(jail));
}

}  // namespace

constexpr Flag kFlags[] = {{"ip", FlagType::String, "", "address or CIDR block to ban"},
                           {"jail", FlagType::String, "", "jail to ban it in"},
                           {"currentIp", FlagType::String, "",
                            "the requester's own address \u2014 a ban covering it is refused"}};

extern constexpr Command kIpbanBan{"ipban ban", "Ban an address in one jail now", kFlags, run};

}  // namespace quorix::cmd
