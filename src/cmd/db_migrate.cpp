#include <unistd.h>

#include "cmd/command.h"
#include "cmd/output.h"
#include "core/dbmigrate/dbmigrate.h"
#include "store/store.h"
#include "sysmigrate/sysmigrate.h"

namespace quorix::cmd {

namespace {

void run(const Args&) {
  store::Db db = store::openDbForMigration();
  try {
    store::migrate(db);
  } catch (const std::exception& e) {
    throw AppError(code::kDb, "migrate_failed", e.what());
  }
  Record item;
  item["system_applied"] = Record::array();
  item["system_warnings"] = Record::array();
  // Only root can bring the system files up to date; anyone else migrates
  // the schema alone.
  if (::geteuid() == 0) {
    sysmigrate::Result system = sysmigrate::run();
    item["system_applied"] = system.applied;
    item["system_warnings"] = system.warnings;
  }
  printSuccess("db", std::vector<Record>{item}, "schema up to date");
}

}  // namespace

Command dbMigrateCommand() {
  return {"db migrate",
          "Create any missing table and bring the system configuration (code ownership, sudo "
          "rules, cron jobs) up to date (idempotent)",
          {},
          run};
}

}  // namespace quorix::cmd
