/*
 * Sets a freshly generated password for one account, writing only its hash, and prints the clear
 * password once. The updated-row count decides existence: zero rows means no such username. The
 * --username flag defaults to admin.
 */
#include <fmt/format.h>

#include "audit/audit.h"
#include "cmd/command.h"
#include "cmd/output.h"
#include "core/secret/secret.h"
#include "store/store.h"
#include "users/users.h"

namespace quorix::cmd {

namespace {

void resetPassword(const Args& args) {
  const std::string& username = args.str("username");
  users::requireUsername(username);
  secret::NewPassword pw = secret::newPassword();
  store::Db db = store::openDb();
  unsigned long long n;
  try {
    n = db.exec("UPDATE users SET password = ? WHERE username = ?", {pw.hash, username});
  } catch (const std::exception& e) {
    throw store::dbError("update_failed", e);
  }
  // The check comes after the update, so an unknown name costs one statement rather than a lookup
  // plus an update.
  if (n == 0)
    throw AppError(code::kNotFound, "user_not_found", "no administrator with that username");
  audit::record(db, "user.passwordReset", username, "");
  printSuccess(
      "user", std::vector<Row>{Row{{"password", pw.clear}, {"username", username}}},
      fmt::format("password of {} reset \u2014 new password: {} (shown once, store it now)",
                  quote(username), pw.clear));
}

}  // namespace

constexpr Flag kFlags[] = {{"username", FlagType::String, "admin", "administrator username"}};

extern constexpr Command kUserResetPassword{
    "user resetPassword",
    "Generate a new password for an administrator and print it once \u2014 the old one stops "
    "working",
    kFlags, resetPassword};

}  // namespace quorix::cmd
