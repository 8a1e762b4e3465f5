#include "cmd/command.h"
#include "cmd/output.h"
#include "loginhistory/loginhistory.h"
#include "store/store.h"

namespace quorix::cmd {

Command loginHistoryRevokeCommand() {
  return {"loginHistory revoke",
          "End a logged-in session: delete its PHP session file and mark the entry revoked "
          "(idempotent)",
          {{"id", FlagType::String, "", "login entry id"}},
          [](const Args& args) {
            const std::string& id = args.str("id");
            loginhistory::requireId(id);
            store::Db db = store::openDb();
            loginhistory::revoke(db, id);
            printSuccess("loginHistory", std::vector<Row>{Row{{"id", id}}}, "session revoked");
          }};
}

}  // namespace quorix::cmd
