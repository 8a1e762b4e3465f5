#include <chrono>
#include <ctime>

#include "audit/audit.h"
#include "cmd/backup_remote.h"
#include "cmd/command.h"
#include "core/clip.h"
#include "notify/notify.h"

namespace quorix::cmd {

namespace {

// The nightly copy fails the same way night after night until someone acts:
// the administrators hear of it once a day.
constexpr auto kNoticeWindow = std::chrono::hours(20);

std::string today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

void notifyFailed(const std::string& error) {
  auto db = reachableDb();
  if (!db) return;
  try {
    notify::fireAdmins(*db, "backup_failed", "danger",
                       {{"error", clip("remote copy: " + error, 200)}}, "/backups", kNoticeWindow,
                       "backup-remote:" + today());
  } catch (const std::exception&) {
    // The command's own failure still tells whoever ran it.
  }
}

void run(const Args&) {
  std::optional<backupremote::Config> c = loadDestination();
  if (!c) {
    printSuccess("backup_remote", std::vector<Row>{Row{{"synced", false}}},
                 "no remote destination configured");
    return;
  }
  try {
    backupremote::sync(*c);
  } catch (const std::exception& e) {
    notifyFailed(e.what());
    throw AppError(code::kSystem, "remote_sync_failed", e.what());
  }
  if (auto db = reachableDb()) audit::record(*db, "backup.remoteSync", c->host, "");
  printSuccess("backup_remote", std::vector<Row>{Row{{"synced", true}}},
               "backups copied to " + c->host);
}

}  // namespace

Command backupRemoteSyncCommand() {
  return {"backup remote sync",
          "Mirror the backups to the destination now (does nothing when none is configured); a "
          "failure notifies the administrators",
          {},
          run};
}

}  // namespace quorix::cmd
