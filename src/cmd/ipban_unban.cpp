#include "audit/audit.h"
#include "cmd/command.h"
#include "cmd/output.h"
#include "fail2ban/fail2ban.h"
#include "store/store.h"

namespace quorix::cmd {

namespace {

void run(const Args& args) {
  std::string ip = fail2ban::canonicalAddress(args.str("ip"));
  std::optional<long long> lifted;
  try {
    lifted = fail2ban::unbanIP(ip);
  } catch (const std::exception& e) {
    throw AppError(code::kSystem, "unban_failed", e.what());
  }
  // fail2ban lifts only a ban of exactly this text: an address inside a
  // banned block stays banned, and saying otherwise would mislead.
  if (lifted == 0) throw AppError(code::kNotFound, "not_banned", ip + " is not banned in any jail");
  if (std::optional<store::Db> db = store::tryOpen()) audit::record(*db, "ipban.unban", ip, "");
  printSuccess("ipban", std::vector<Row>{Row{{"ip", ip}}}, ip + " unbanned");
}

}  // namespace

constexpr Flag kFlags[] = {{"ip", FlagType::String, "", "address or CIDR block to unban"}};

extern constexpr Command kIpbanUnban{"ipban unban", "Lift the ban on an address in every jail",
                                     kFlags, run};

}  // namespace quorix::cmd
