/*
 * Implements `backup remote delete`: removes the saved destination, reports config_delete_failed
 * if that fails, and audits the removal only when the database can be opened.
 */
#include "audit/audit.h"
#include "backupremote/backupremote.h"
#include "cmd/command.h"
#include "cmd/output.h"
#include "store/store.h"

namespace quorix::cmd {

namespace {

void run(const Args&) {
  try {
    backupremote::remove();
  } catch (const std::exception& e) {
    throw AppError(code::kSystem, "config_delete_failed", e.what());
  }
  // An unreachable database only means the audit row is skipped; the removal still counts as a
  // success.
  if (auto db = store::tryOpen()) audit::record(*db, "backup.remoteDelete", "", "");
  printSuccess("backup_remote", std::vector<Row>{}, "destination removed");
}

}  // namespace

extern constexpr Command kBackupRemoteDelete{
    "backup remote delete",
    "Forget the destination (the copies already there are left alone)",
    {},
    run};

}  // namespace quorix::cmd
