/*
 * Implements `backup database export`: reads a named backup's bytes, writes an audit row warning
 * that the file holds keys and password hashes, and returns the content base64-encoded with its
 * size. The text output is just the name.
 */
#include "audit/audit.h"
#include "cmd/command.h"
#include "cmd/output.h"
#include "core/base64.h"
#include "dbbackup/dbbackup.h"

namespace quorix::cmd {

namespace {

void run(const Args& args) {
  const std::string& name = args.str("name");
  std::string bytes;
  try {
    bytes = dbbackup::read(name);
  } catch (const std::exception& e) {
    throw dbbackup::resolveError(e);
  }
  // The audit row is written after a successful read and before anything is printed, so every
  // export that returns content has been journaled.
  audit::recordStandalone("backup.export", name,
                          "downloaded: contains every private key and password hash");
  // The size is the raw byte count, not the length of the base64 text, which is about a third
  // longer.
  printSuccess("backup",
               std::vector<Row>{Row{{"content_base64", base64Encode(bytes)},
                                    {"name", name},
                                    {"size", static_cast<long long>(bytes.size())}}},
               name);
}

}  // namespace

constexpr Flag kFlags[] = {{"name", FlagType::String, "", "backup file name"}};

extern constexpr Command kBackupDatabaseExport{
    "backup database export",
    "Return one backup's gzip bytes as base64 (so the panel can offer it as a download)", kFlags,
    run};

}  // namespace quorix::cmd
