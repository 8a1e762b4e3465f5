/*
 * Mirrors the database backups to the configured remote host on demand. With no destination
 * configured it prints synced=false and returns as a success. A sync failure notifies the
 * administrators through dbbackup and then ends the command with a system error, while a success
 * is audited when the database opens and reported as synced=true.
 */
#include "audit/audit.h"
#include "backupremote/backupremote.h"
#include "cmd/command.h"
#include "cmd/output.h"
#include "dbbackup/dbbackup.h"

namespace quorix::cmd {

namespace {

void run(const Args&) {
  std::optional<backupremote::Config> c = backupremote::loadForCommand();
  if (!c) {
    printSuccess("backup_remote", std::vector<Row>{Row{{"synced", false}}},
                 "no remote destination configured");
    return;
  }
  try {
    backupremote::sync(*c);
  } catch (const std::exception& e) {
    // The notice goes out before the rethrow, so the administrators hear of the failure even
    // though the command itself ends with remote_sync_failed.
    dbbackup::notifyFailed("remote copy: " + std::string(e.what()), "backup-remote:");
    throw AppError(code::kSystem, "remote_sync_failed", e.what());
  }
  if (auto db = store::tryOpen()) audit::record(*db, "backup.remoteSync", c->host, "");
  printSuccess("backup_remote", std::vector<Row>{Row{{"synced", true}}},
               "backups copied to " + c->host);
}

}  // namespace

extern constexpr Command kBackupRemoteSync{
    "backup remote sync",
    "Mirror the backups to the destination now (does nothing when none is configured); a "
    "failure notifies the administrators",
    {},
    run};

}  // namespace quorix::cmd
