/*
 * Refuses any portal work unless the named customer account exists and is enabled, and returns the
 * username as the database stores it. withAccountDB opens the database, runs that check and only
 * then calls fn with the stored name as owner.
 */
#include "cmd/customer_account.h"

#include "core/app_error.h"

namespace quorix::cmd {

std::string requireEnabledAccount(store::Db& db, const std::string& username) {
  AppError refused(code::kUnauthorized, "account_not_found", "no account with that username");
  if (username.empty()) throw refused;
  store::Result r = store::queryOrFail(
      db, "SELECT username FROM accounts WHERE username = ? AND state = 'enable'", {username});
  // A NULL or empty stored username is refused as well, so fn never receives an empty owner.
  if (r.empty() || !r.rows[0][0] || r.rows[0][0]->empty()) throw refused;
  return *r.rows[0][0];
}

void withAccountDB(const std::string& account,
                   const std::function<void(store::Db&, const std::string& owner)>& fn) {
  store::Db db = store::openDb();
  std::string owner = requireEnabledAccount(db, account);
  fn(db, owner);
}

}  // namespace quorix::cmd
