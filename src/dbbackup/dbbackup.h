#pragma once
// The database's own backups: gzip-compressed dumps made by the database
// server's dump tool, in one directory, with the rotation that decides which
// to keep and the restore that replays one into the database.
#include <ctime>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "core/app_error.h"
#include "store/store.h"

namespace quorix::dbbackup {

inline constexpr const char* kDir = "/quorix/backup/panel/database";

// A file of kDir whose name is a backup's: quorix-YYYYMMDD-HHMMSS.sql.gz.
// Nothing else there can ever be named by a command.
bool isBackupName(std::string_view name);

struct Backup {
  std::string name;
  long long size = 0;
  std::time_t created = 0;  // the file's modification time
};

// How many of the newest days, ISO weeks and calendar months that have
// backups keep their newest backup.
struct Retention {
  int daily = 7, weekly = 4, monthly = 12;
  // The names to keep of `backups` (newest first). A name whose time does
  // not read is always kept.
  std::set<std::string> keep(const std::vector<Backup>& backups) const;
};
inline constexpr Retention kDefaultRetention{7, 4, 12};

// The failures a command reports with their own keys; anything else is a
// std::runtime_error with the reason.
enum class Failure { InvalidName, NotFound, TooLarge };
class Error : public std::runtime_error {
 public:
  explicit Error(Failure f);
  Failure failure() const { return failure_; }

 private:
  Failure failure_;
};

// Largest backup `read` returns (32 MiB).
inline constexpr long long kMaxRead = 33554432;

// Runs the dump tool, handing its SQL text on piece by piece; throws
// std::runtime_error with the reason.
using DumpFunc =
    std::function<void(const std::function<void(std::string_view)>& write, const config::Config&)>;
// Runs the database client with the SQL text it pulls (a function filling a
// buffer, 0 at the end) as its input; throws std::runtime_error.
using RestoreFunc =
    std::function<void(const std::function<size_t(char*, size_t)>& read, const config::Config&)>;
DumpFunc& dumpFunc();
RestoreFunc& restoreFunc();

// Dumps the database into a new backup named after `now` (local time). The
// file only appears under its name once complete: a failed or killed dump
// leaves nothing that looks like a backup. Two dumps in one second: the
// second fails.
Backup create(std::time_t now);

// The backups, newest first; none when the directory is missing.
std::vector<Backup> list();

// Throws Error(InvalidName), Error(NotFound).
void remove(const std::string& name);

// Keep the newest `keep` backups (and `spare`, whatever its place), delete
// the rest; the number deleted. A failed delete stops the rotation: it
// throws RotationError with the count so far.
int prune(int keep, const std::string& spare = "");
// Keep what `retention` selects (and `spare`), delete the rest.
int retain(const Retention& retention, const std::string& spare = "");

class RotationError : public std::runtime_error {
 public:
  RotationError(const std::string& what, int deleted)
      : std::runtime_error(what), deleted_(deleted) {}
  int deleted() const { return deleted_; }

 private:
  int deleted_;
};

// The whole file. Throws Error(InvalidName), Error(NotFound),
// Error(TooLarge) above kMaxRead.
std::string read(const std::string& name);

// Replays the backup into the configured database. The whole file is
// checked first (gzip check sums and length), so a cut or damaged file is
// refused before the client changes anything.
void restore(const std::string& name);

// kDir joined to a backup's name; Error(InvalidName) for anything else.
std::string path(const std::string& name);

// The first of the tools found on the tool path; throws "none of A, B is
// installed".
std::string lookup(const std::vector<std::string>& names);

// The rotation stored in backup_settings (row 1): the defaults when there is
// no row, when it cannot be read, or when it holds counts `backup settings
// set` would refuse.
Retention retentionFromDb(store::Db& db);
// The same, but a failed read is an error (std::runtime_error): a rotation
// must not delete what the stored counts would keep.
Retention storedRetention(store::Db& db);
// Each count 0 to kMaxRetention, not all three 0.
inline constexpr int kMaxRetention = 365;
bool validRetention(const Retention& r);

// A failure of this package as the command reports it: "invalid_backup_name",
// "backup_not_found", "backup_too_large", else "backup_failed".
AppError resolveError(const std::exception& e);

// Tells the administrators a backup failed, at most once a day (`keyPrefix`
// and the local date): a nightly failure repeats until someone acts. Nothing
// when the database cannot be reached.
void notifyFailed(const std::string& cause, const std::string& keyPrefix = "backup:");

// A time as the backup commands print it: local "YYYY-MM-DD HH:MM:SS".
std::string localTime(std::time_t t);

}  // namespace quorix::dbbackup
