/*
 * Implements `audit prune`: deletes journal rows older than the given number of days, measured
 * against the database clock. Anything under 30 days is refused, and the output reports how many
 * rows were removed.
 */
#include <fmt/format.h>

#include "cmd/command.h"
#include "cmd/output.h"
#include "store/store.h"

namespace quorix::cmd {

namespace {

void run(const Args& args) {
  long long days = args.integer("days");
  // The default of 365 passes; 29 or less is refused before the database is opened.
  if (days < 30)
    throw AppError(code::kValidation, "invalid_days",
                   "--days must be at least 30: the journal is not meant to forget recent actions");
  store::Db db = store::openDb();
  unsigned long long deleted;
  try {
    // Age is measured against the database's NOW(), so 30 removes rows stamped more than 30 days
    // before that moment.
    deleted = db.exec("DELETE FROM audit_log WHERE at < NOW() - INTERVAL ? DAY", {days});
  } catch (const std::exception& e) {
    throw store::dbError("delete_failed", e);
  }
  // deleted is the affected-row count from exec, and zero is still a success.
  printSuccess("audit", std::vector<Row>{Row{{"deleted", deleted}}},
               fmt::format("{} entries deleted", deleted));
}

}  // namespace

constexpr Flag kFlags[] = {{"days", FlagType::Int, "365", "keep this many days (minimum 30)"}};

extern constexpr Command kAuditPrune{
    "audit prune",
    "Delete audit entries older than --days (run daily by cron, so failed-login noise cannot "
    "grow the table forever)",
    kFlags, run};

}  // namespace quorix::cmd
