/*
 * Implements "loginHistory record". It builds a Login from the five flags, checks it with
 * loginhistory::checkLogin before any database work, and then stores it through
 * loginhistory::record. It prints the id of the new entry.
 */
#include "cmd/command.h"
#include "cmd/output.h"
#include "loginhistory/loginhistory.h"
#include "store/store.h"

namespace quorix::cmd {

namespace {

void recordLogin(const Args& args) {
  // Aggregate initialisation follows the member order of Login: panel, username, ip, userAgent,
  // sessionId. Reordering the flags here would swap the fields.
  loginhistory::Login login{args.str("panel"), args.str("username"), args.str("ip"),
                            args.str("userAgent"), args.str("sessionId")};
  loginhistory::checkLogin(login);
  store::Db db = store::openDb();
  // The returned id is the entry's handle for the delete and revoke commands.
  std::string id = loginhistory::record(db, login);
  printSuccess("loginHistory", std::vector<Row>{Row{{"id", id}}}, "login recorded");
}

}  // namespace

constexpr Flag kFlags[] = {{"panel", FlagType::String, "", "admin or user"},
                           {"username", FlagType::String, "", "who logged in"},
                           {"ip", FlagType::String, "", "the visitor's address"},
                           {"userAgent", FlagType::String, "", "the browser's User-Agent"},
                           {"sessionId", FlagType::String, "", "the PHP session id of this login"}};

extern constexpr Command kLoginHistoryRecord{
    "loginHistory record",
    "Record one successful login; a first login from another country than the last one "
    "notifies the administrators",
    kFlags, recordLogin};

}  // namespace quorix::cmd
