/*
 * Resets an account's password through accounts::resetPassword and prints the new clear password
 * once, in both the structured row and the text line. No audit entry is written here; the lookup
 * and its errors are left to accounts::resetPassword.
 */
#include <fmt/format.h>

#include "accounts/accounts.h"
#include "cmd/command.h"
#include "cmd/output.h"
#include "store/store.h"

namespace quorix::cmd {

namespace {

void resetPassword(const Args& args) {
  const std::string& username = args.str("username");
  store::Db db = store::openDb();
  std::string password = accounts::resetPassword(db, username);
  printSuccess(
      "account", std::vector<Row>{Row{{"password", password}, {"username", username}}},
      fmt::format("password of {} reset \u2014 new password: {} (shown once, store it now)",
                  quote(username), password));
}

}  // namespace

constexpr Flag kFlags[] = {{"username", FlagType::String, "", "account username"}};

extern constexpr Command kAccountResetPassword{
    "account resetPassword", "Generate a new password for a client account and print it once",
    kFlags, resetPassword};

}  // namespace quorix::cmd
