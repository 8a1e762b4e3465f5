#include "audit/audit.h"
#include "cmd/command.h"
#include "cmd/output.h"
#include "dbbackup/dbbackup.h"
#include "network/network.h"
#include "store/store.h"

namespace quorix::cmd {

namespace {

void run(const Args& args) {
  if (!args.boolean("confirm"))
    throw AppError(code::kValidation, "confirmation_required",
                   "restoring replaces the whole database: pass --confirm");
  const std::string& name = args.str("name");
  try {
    dbbackup::restore(name);
  } catch (const std::exception& e) {
    throw dbbackup::resolveError(e);
  }
  // A dump made by an older release is brought up to this schema.
  try {
    store::Db m = store::openForMigration();
    store::migrate(m);
  } catch (const std::exception& e) {
    throw AppError(code::kDb, "migrate_failed", e.what());
  }
  store::Db db = store::openDb();
  audit::record(db, "backup.restore", name, "");
  // The live peers, firewall and speed caps still follow the replaced rows
  // until they are rebuilt from the restored ones.
  network::apply(db);
  printSuccess("backup", std::vector<Row>{Row{{"name", name}}}, "database restored");
}

}  // namespace

Command backupDatabaseRestoreCommand() {
  return {
      "backup database restore",
      "Replace the database with a backup (root shell only, needs --confirm; the current "
      "content is lost)",
      {{"name", FlagType::String, "", "backup file name"},
       {"confirm", FlagType::Bool, "false", "acknowledge that the current database is replaced"}},
      run};
}

}  // namespace quorix::cmd
