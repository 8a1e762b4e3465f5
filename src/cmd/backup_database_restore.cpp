#include "audit/audit.h"
#include "cmd/command.h"
#include "cmd/output.h"
#include "dbbackup/dbbackup.h"
#include "fail2ban/fail2ban.h"
#include "network/network.h"
#include "panelcron/panelcron.h"
#include "sshkeys/sshkeys.h"
#include "store/store.h"

namespace quorix::cmd {

namespace {

// Everything the system derives from the tables still follows the replaced
// rows until it is rebuilt from the restored ones: the live peers, firewall
// and speed caps, root's key block (a key added since the backup must lose
// its access), the cron file and fail2ban's overrides. Every step runs even
// when an earlier one failed; the first failure is the command's.
void reapply(store::Db& db) {
  std::exception_ptr first;
  auto step = [&](auto&& fn) {
    try {
      fn();
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  };
  step([&] { network::apply(db); });
  step([&] { sshkeys::apply(db); });
  step([&] { panelcron::apply(db); });
  step([&] {
    try {
      fail2ban::sync(db);
    } catch (const std::exception& e) {
      throw AppError(code::kSystem, "sync_failed", e.what());
    }
  });
  if (first) std::rethrow_exception(first);
}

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
  reapply(db);
  printSuccess("backup", std::vector<Row>{Row{{"name", name}}}, "database restored");
}

}  // namespace

constexpr Flag kFlags[] = {
    {"name", FlagType::String, "", "backup file name"},
    {"confirm", FlagType::Bool, "false", "acknowledge that the current database is replaced"}};

extern constexpr Command kBackupDatabaseRestore{
    "backup database restore",
    "Replace the database with a backup (root shell only, needs --confirm; the current "
    "content is lost)",
    kFlags, run};

}  // namespace quorix::cmd
