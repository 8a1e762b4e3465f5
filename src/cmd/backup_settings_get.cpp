/*
 * Prints the current backup rotation, the daily, weekly and monthly counts read by
 * dbbackup::retentionFromDb, as one row plus a one-line summary.
 */
#include <fmt/format.h>

#include "cmd/command.h"
#include "cmd/output.h"
#include "dbbackup/dbbackup.h"

namespace quorix::cmd {

extern constexpr Command kBackupSettingsGet{
    "backup settings get", "Show the rotation", {}, [](const Args&) {
      store::Db db = store::openDb();
      dbbackup::Retention r = dbbackup::retentionFromDb(db);
      printSuccess(
          "backup_settings",
          std::vector<Row>{Row{{"daily", r.daily}, {"monthly", r.monthly}, {"weekly", r.weekly}}},
          fmt::format("daily={} weekly={} monthly={}", r.daily, r.weekly, r.monthly));
    }};

}  // namespace quorix::cmd
