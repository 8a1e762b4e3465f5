/*
 * Deletes an administrator account while making sure at least one enabled account other than the
 * target remains. Inside a transaction it locks the target row and every enabled row, then counts
 * the enabled rows that are not the target. It deletes and commits only when that count is
 * positive, and the audit entry follows the commit.
 */
#include "audit/audit.h"
#include "cmd/command.h"
#include "cmd/output.h"
#include "store/store.h"
#include "users/users.h"

namespace quorix::cmd {

namespace {

void remove(const Args& args) {
  const std::string& username = args.str("username");
  users::requireUsername(username);
  store::Db db = store::openDb();
  try {
    // Every row that can log in is locked, in one order, before counting:
    // two deletes at once cannot each see the other as the one that stays.
    store::Transaction tx(db);
    auto rows = db.query(
        "SELECT username = ?, state FROM users WHERE state = 'enable' OR username = ?"
        " ORDER BY id FOR UPDATE",
        {username, username});
    bool found = false;
    int others = 0;
    for (const auto& r : rows.rows) {
      // "1" marks the target row. Example: deleting bob (disabled) beside alice (enabled) counts
      // alice, so others is 1. Deleting alice when she is the only enabled account leaves others
      // at 0 and is refused.
      bool same = r[0] == "1";
      found = found || same;
      if (!same && r[1] == "enable") others++;
    }
    if (!found)
      throw AppError(code::kNotFound, "user_not_found",
                     "no user found with username " + quote(username));
    if (others == 0)
      throw AppError(code::kPermission, "last_admin",
                     "the last administrator who can log in cannot be deleted");
    try {
      db.exec("DELETE FROM users WHERE username = ?", {username});
      tx.commit();
    } catch (const std::exception& e) {
      throw store::dbError("delete_failed", e);
    }
  } catch (const AppError&) {
    throw;
  } catch (const std::exception& e) {
    throw store::dbError("query_failed", e);
  }
  audit::record(db, "user.delete", username, "");
  printSuccess("user", std::vector<Row>{Row{{"username", username}}},
               "user " + quote(username) + " deleted");
}

}  // namespace

constexpr Flag kFlags[] = {{"username", FlagType::String, "", "username of the account to delete"}};

extern constexpr Command kUserDelete{
    "user delete",
    "Delete an administrator account \u2014 never the last one that can still log in", kFlags,
    remove};

}  // namespace quorix::cmd
