/*
 * Implements "loginHistory revoke". It validates the id and hands it to loginhistory::revoke,
 * which ends the session behind that login entry.
 */
#include "cmd/command.h"
#include "cmd/output.h"
#include "loginhistory/loginhistory.h"
#include "store/store.h"

namespace quorix::cmd {

constexpr Flag kFlags[] = {{"id", FlagType::String, "", "login entry id"}};

extern constexpr Command kLoginHistoryRevoke{
    "loginHistory revoke",
    "End a logged-in session: delete its PHP session file and mark the entry revoked "
    "(idempotent)",
    kFlags, [](const Args& args) {
      const std::string& id = args.str("id");
      // Validation comes before opening the database, as in the delete command.
      loginhistory::requireId(id);
      store::Db db = store::openDb();
      loginhistory::revoke(db, id);
      // The reply echoes the requested id.
      printSuccess("loginHistory", std::vector<Row>{Row{{"id", id}}}, "session revoked");
    }};

}  // namespace quorix::cmd
