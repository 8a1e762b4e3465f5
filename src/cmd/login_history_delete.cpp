/*
 * Implements "loginHistory delete". It checks the id, then removes that one entry through
 * loginhistory::remove, without touching the session it belongs to.
 */
#include "cmd/command.h"
#include "cmd/output.h"
#include "loginhistory/loginhistory.h"
#include "store/store.h"

namespace quorix::cmd {

constexpr Flag kFlags[] = {{"id", FlagType::String, "", "login entry id"}};

extern constexpr Command kLoginHistoryDelete{
    "loginHistory delete", "Remove one entry (does not end a live session: see revoke)", kFlags,
    [](const Args& args) {
      const std::string& id = args.str("id");
      // The id is checked before the database is opened, so a bad id never costs a connection.
      loginhistory::requireId(id);
      store::Db db = store::openDb();
      loginhistory::remove(db, id);
      printSuccess("loginHistory", std::vector<Row>{Row{{"id", id}}}, "entry deleted");
    }};

}  // namespace quorix::cmd
