/*
 * Implements `backup database list`: fetches the backups from dbbackup::list, maps any failure
 * through dbbackup::resolveError, and prints each backup's name, size and local creation time,
 * plus one text line per backup.
 */
#include <fmt/format.h>

#include "cmd/command.h"
#include "cmd/output.h"
#include "dbbackup/dbbackup.h"

namespace quorix::cmd {

extern constexpr Command kBackupDatabaseList{
    "backup database list", "List the database backups, newest first", {}, [](const Args&) {
      std::vector<dbbackup::Backup> backups;
      try {
        backups = dbbackup::list();
      } catch (const std::exception& e) {
        throw dbbackup::resolveError(e);
      }
      std::vector<Row> rows;
      std::vector<std::string> lines;
      for (const dbbackup::Backup& b : backups) {
        rows.push_back(Row{
            {"name", b.name}, {"size", b.size}, {"created_at", dbbackup::localTime(b.created)}});
        // Text lines carry only the name and byte size, separated by a tab.
        lines.push_back(fmt::format("{}\t{}", b.name, b.size));
      }
      printSuccess("backups", rows, lines);
    }};

}  // namespace quorix::cmd
