#include <fmt/format.h>

#include "audit/audit.h"
#include "cmd/command.h"
#include "cmd/output.h"
#include "dbbackup/dbbackup.h"

namespace quorix::cmd {

namespace {

// The stored rotation, or an error: a rotation run on counts it could not
// read would delete what the operator chose to keep.
dbbackup::Retention rotation() {
  try {
    store::Db db = store::open();
    return dbbackup::storedRetention(db);
  } catch (const std::exception& e) {
    throw std::runtime_error(
        std::string("the backup was made but not rotated: the backup settings cannot be read: ") +
        e.what());
  }
}

void backupCreated(const dbbackup::Backup& b, int pruned) {
  audit::recordStandalone("backup.create", b.name,
                          fmt::format("{} bytes, {} old removed", b.size, pruned));
  printSuccess("backup",
               std::vector<Row>{Row{{"name", b.name},
                                    {"pruned", pruned},
                                    {"size", b.size},
                                    {"created_at", dbbackup::localTime(b.created)}}},
               fmt::format("{} ({} bytes)", b.name, b.size));
}

void run(const Args& args) {
  bool keepGiven = args.given("keep");
  long long keep = args.integer("keep");
  if (keepGiven && keep < 1)
    throw AppError(code::kValidation, "invalid_keep", "--keep must be at least 1");
  dbbackup::Backup made;
  int pruned = 0;
  try {
    made = dbbackup::create(std::time(nullptr));
    // The new dump is never rotated away, even when a clock set back makes
    // older names sort before it.
    pruned = keepGiven
                 ? dbbackup::prune(static_cast<int>(std::min<long long>(keep, 1 << 30)), made.name)
                 : dbbackup::retain(rotation(), made.name);
  } catch (const std::exception& e) {
    dbbackup::notifyFailed(e.what());
    throw dbbackup::resolveError(e);
  }
  backupCreated(made, pruned);
}

}  // namespace

constexpr Flag kFlags[] = {{"keep", FlagType::Int, "14", "how many backups to keep"}};

extern constexpr Command kBackupDatabaseCreate{
    "backup database create",
    "Dump the database now, then apply the rotation (backup settings); --keep=N keeps "
    "instead the newest N, whatever their age",
    kFlags, run};

}  // namespace quorix::cmd
