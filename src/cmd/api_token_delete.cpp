/*
 * Implements `apiToken delete`: deletes the token row with the given name. It reports not found
 * when no row matched, and writes an audit row only when one was removed.
 */
#include "audit/audit.h"
#include "cmd/command.h"
#include "cmd/output.h"
#include "store/store.h"

namespace quorix::cmd {

namespace {

void remove(const Args& args) {
  const std::string& name = args.str("name");
  store::Db db = store::openDb();
  unsigned long long n;
  try {
    // exec returns the number of deleted rows, and zero means no token had that name.
    n = db.exec("DELETE FROM api_tokens WHERE name = ?", {name});
  } catch (const std::exception& e) {
    throw store::dbError("delete_failed", e);
  }
  // Nothing is audited for a name that matched no row.
  if (n == 0) throw AppError(code::kNotFound, "api_token_not_found", "no API token with that name");
  audit::record(db, "apiToken.delete", name, "");
  printSuccess("api_token", std::vector<Row>{Row{{"name", name}}},
               "API token " + quote(name) + " revoked");
}

}  // namespace

constexpr Flag kFlags[] = {{"name", FlagType::String, "", "token name"}};

extern constexpr Command kApiTokenDelete{"apiToken delete", "Revoke an API token", kFlags, remove};

}  // namespace quorix::cmd
