/*
 * Implements `backup database delete`: removes the named backup through dbbackup::remove, maps any
 * failure with dbbackup::resolveError, and only then writes an audit row.
 */
#include "audit/audit.h"
#include "cmd/command.h"
#include "cmd/output.h"
#include "dbbackup/dbbackup.h"

namespace quorix::cmd {

constexpr Flag kFlags[] = {{"name", FlagType::String, "", "backup file name"}};

extern constexpr Command kBackupDatabaseDelete{
    "backup database delete", "Delete one database backup", kFlags, [](const Args& args) {
      const std::string& name = args.str("name");
      try {
        dbbackup::remove(name);
      } catch (const std::exception& e) {
        // dbbackup::resolveError chooses the AppError for whatever remove threw.
        throw dbbackup::resolveError(e);
      }
      // recordStandalone is used because this command holds no database handle. It runs only after
      // a successful removal.
      audit::recordStandalone("backup.delete", name, "");
      printSuccess("backup", std::vector<Row>{Row{{"name", name}}}, "backup deleted");
    }};

}  // namespace quorix::cmd
