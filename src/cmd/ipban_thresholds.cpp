/*
 * Defines "ipban thresholds": one row of live thresholds per jail fail2ban::jailsFor returns for
 * --jail. The first failing query aborts with thresholds_query_failed before anything is printed.
 */
#include "cmd/command.h"
#include "cmd/output.h"
#include "fail2ban/fail2ban.h"

namespace quorix::cmd {

namespace {

void run(const Args& args) {
  std::vector<Row> items;
  for (const std::string& jail : fail2ban::jailsFor(args.str("jail"))) {
    try {
      items.push_back(fail2ban::thresholdsRow(jail, fail2ban::getThresholds(jail)));
    } catch (const std::exception& e) {
      throw AppError(code::kSystem, "thresholds_query_failed", e.what());
    }
  }
  printSuccess("ipban", items, std::to_string(items.size()) + " jail(s)");
}

}  // namespace

constexpr Flag kFlags[] = {{"jail", FlagType::String, "", "only this jail (default: every jail)"}};

extern constexpr Command kIpbanThresholds{"ipban thresholds", "Each jail's live trigger settings",
                                          kFlags, run};

}  // namespace quorix::cmd
