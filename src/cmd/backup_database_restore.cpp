#include <fmt/format.h>
#include <fmt/ranges.h>

#include <optional>

#include "audit/audit.h"
#include "cmd/command.h"
#include "cmd/output.h"
#include "core/skipped_rows.h"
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
// when an earlier one failed; each failure is named by its step.
std::vector<std::string> reapply(store::Db& db) {
  std::vector<std::string> failed;
  auto step = [&](const char* name, auto&& fn) {
    try {
      fn();
    } catch (const std::exception& e) {
      failed.push_back(std::string(name) + ": " + e.what());
    }
  };
  step("network (wg0, firewall, speed caps)", [&] { network::apply(db); });
  step("ssh keys", [&] { sshkeys::apply(db); });
  step("scheduled tasks", [&] { panelcron::apply(db); });
  step("fail2ban overrides", [&] { fail2ban::sync(db); });
  return failed;
}

// Once the client has run, the data is the backup's whatever fails next:
// the operator must learn that it changed, not only that something failed.
[[noreturn]] void restoredBut(const std::string& name, const std::string& what,
                              const char* key = "restore_reapply_failed") {
  throw AppError(code::kSystem, key, "the database was restored from " + name + ", but " + what);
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
    restoredBut(name, "bringing it up to this release's schema failed (run `quorix db migrate`): " +
                          std::string(e.what()));
  }
  std::optional<store::Db> db;
  try {
    db.emplace(store::openDb());
  } catch (const std::exception& e) {
    restoredBut(name,
                "the database could not be opened again to re-apply it: " + std::string(e.what()));
  }
  audit::record(*db, "backup.restore", name, "");
  std::vector<std::string> failed = reapply(*db);
  // Restored rows that the commands would refuse stay in the tables but out
  // of the files; they are named with whatever else went wrong.
  std::string leftOut = skipped::report();
  skipped::clear();
  if (!failed.empty())
    restoredBut(name, "re-applying it to the system failed at " +
                          fmt::format("{}", fmt::join(failed, "; ")) +
                          " (the next successful change or `quorix wireguard sync` retries)" +
                          (leftOut.empty() ? "" : "; " + leftOut));
  if (!leftOut.empty())
    restoredBut(name, "rows the commands would refuse were " + leftOut, "rows_skipped");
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
