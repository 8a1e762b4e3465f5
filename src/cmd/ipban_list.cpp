/*
 * Defines "ipban list". For each jail fail2ban::jailsFor returns for --jail, it queries the banned
 * addresses and nests them, built by banRow, under that jail's row. The first failing query aborts
 * the whole listing.
 */
#include <ctime>

#include "cmd/command.h"
#include "cmd/output.h"
#include "fail2ban/fail2ban.h"

namespace quorix::cmd {

namespace {

void run(const Args& args) {
  std::vector<std::string> jails = fail2ban::jailsFor(args.str("jail"));
  // Taken once, so every ban row is computed against the same moment.
  std::time_t now = std::time(nullptr);
  std::vector<Row> items;
  for (const std::string& jail : jails) {
    std::vector<fail2ban::BannedIP> bans;
    try {
      bans = fail2ban::bannedIPs(jail);
    } catch (const std::exception& e) {
      throw AppError(code::kSystem, "banned_ips_query_failed", e.what());
    }
    // Starts as an empty array, so a jail without bans still shows "banned_ips": [].
    Row rows = Row::array();
    for (const fail2ban::BannedIP& ban : bans) rows.push_back(fail2ban::banRow(ban, now));
    items.push_back(Row{{"banned_ips", rows}, {"jail", jail}});
  }
  printSuccess("ipban", items, std::to_string(items.size()) + " jail(s)");
}

}  // namespace

constexpr Flag kFlags[] = {{"jail", FlagType::String, "", "only this jail (default: every jail)"}};

extern constexpr Command kIpbanList{"ipban list", "List the banned addresses, jail by jail", kFlags,
                                    run};

}  // namespace quorix::cmd
