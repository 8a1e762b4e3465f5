/*
 * Migrates the database schema first, and turns any failure there into a database-coded
 * "migrate_failed" error before the system is touched. Only when the effective user is root does
 * it run the system configuration steps and then pass their two lists to the cron migration. The
 * lists, possibly empty, are printed as one record.
 */
#include <unistd.h>

#include "cmd/command.h"
#include "cmd/output.h"
#include "core/dbmigrate/dbmigrate.h"
#include "panelcron/panelcron.h"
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
  // The system configuration steps, run as root, fill these two lists;
  // anyone else migrates the schema alone.
  std::vector<std::string> applied, warnings;
  // The effective uid is checked, so a process running with root privileges counts as root
  // whatever its real user.
  if (::geteuid() == 0) {
    sysmigrate::Result system = sysmigrate::run();
    applied = system.applied;
    warnings = system.warnings;
    panelcron::migrate(applied, warnings);
  }
  // The record carries both keys even for a non-root run, so readers see the same shape either
  // way.
  Record item;
  item["system_applied"] = applied;
  item["system_warnings"] = warnings;
  printSuccess("db", std::vector<Record>{item}, "schema up to date");
}

}  // namespace

extern constexpr Command kDbMigrate{
    "db migrate",
    "Create any missing table and bring the system configuration (code ownership, sudo "
    "rules, cron jobs) up to date (idempotent)",
    {},
    run};

}  // namespace quorix::cmd
