/*
 * Updates the backup rotation, changing only the counts whose flags were given and keeping the
 * stored value for the others. Each count is checked against 0..kMaxRetention, and the three
 * together must not all be zero. The row with id 1 is then inserted or updated, the change is
 * audited and the new rotation is printed.
 */
#include <fmt/format.h>

#include "audit/audit.h"
#include "cmd/command.h"
#include "cmd/output.h"
#include "dbbackup/dbbackup.h"

namespace quorix::cmd {

namespace {

void run(const Args& args) {
  store::Db db = store::openDb();
  dbbackup::Retention r = dbbackup::retentionFromDb(db);
  // Counts are held as long long so that an out-of-range flag value is caught by the range check
  // before it is narrowed to int below.
  long long counts[] = {r.daily, r.weekly, r.monthly};
  const char* flags[] = {"daily", "weekly", "monthly"};
  for (int i = 0; i < 3; i++) {
    // A flag that is not given keeps the stored count: with 7/4/6 stored, --weekly=2 alone saves
    // 7/2/6.
    if (args.given(flags[i])) counts[i] = args.integer(flags[i]);
    if (counts[i] < 0 || counts[i] > dbbackup::kMaxRetention)
      throw AppError(code::kValidation, "invalid_retention",
                     fmt::format("each count must be between 0 and {}", dbbackup::kMaxRetention));
  }
  r = {static_cast<int>(counts[0]), static_cast<int>(counts[1]), static_cast<int>(counts[2])};
  // This is checked after the merge, so with 0/0/3 stored, --monthly=0 is refused even though each
  // count on its own is in range.
  if (r.daily + r.weekly + r.monthly == 0)
    throw AppError(code::kValidation, "invalid_retention",
                   "keeping nothing would delete every backup: at least one count must be above 0");
  try {
    db.exec(
        "INSERT INTO backup_settings (id, daily, weekly, monthly) VALUES (1, ?, ?, ?)"
        " ON DUPLICATE KEY UPDATE daily = VALUES(daily), weekly = VALUES(weekly),"
        " monthly = VALUES(monthly)",
        {static_cast<long long>(r.daily), static_cast<long long>(r.weekly),
         static_cast<long long>(r.monthly)});
  } catch (const std::exception& e) {
    throw store::dbError("update_failed", e);
  }
  std::string detail = fmt::format("daily={} weekly={} monthly={}", r.daily, r.weekly, r.monthly);
  audit::record(db, "backup.settings", "rotation", detail);
  printSuccess(
      "backup_settings",
      std::vector<Row>{Row{{"daily", r.daily}, {"monthly", r.monthly}, {"weekly", r.weekly}}},
      "rotation saved (applied at the next backup)");
}

}  // namespace

constexpr Flag kFlags[] = {
    {"daily", FlagType::Int, "0", "days to keep (the newest backup of each)"},
    {"weekly", FlagType::Int, "0", "weeks to keep"},
    {"monthly", FlagType::Int, "0", "months to keep"}};

extern constexpr Command kBackupSettingsSet{
    "backup settings set",
    "Change the rotation: the newest backup of each of the last N days, weeks and months is "
    "kept (only the flags given change; not all three at 0)",
    kFlags, run};

}  // namespace quorix::cmd
