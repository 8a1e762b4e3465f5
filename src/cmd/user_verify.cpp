/*
 * First login step: checks a password from stdin against the stored hash for --username. An
 * unknown name, a wrong password and a disabled account all give the same invalid_credentials
 * error and a login.failure entry. On success it reports whether TOTP is on. login.success is
 * recorded here only without TOTP; otherwise totpVerify records it after the second factor.
 */
#include "audit/audit.h"
#include "cmd/command.h"
#include "cmd/output.h"
#include "core/secret/secret.h"
#include "store/store.h"
#include "users/users.h"

namespace quorix::cmd {

namespace {

void verify(const Args& args) {
  const std::string& username = args.str("username");
  users::requireUsername(username);
  std::string password = secret::readStdinLines(1)[0];
  if (password.empty())
    throw AppError(code::kValidation, "password_required", "the password must be given on stdin");
  store::Db db = store::openDb();
  store::Result r = store::queryOrFail(
      db, "SELECT password, state, totp IS NOT NULL FROM users WHERE username = ?", {username});
  bool exists = !r.empty();
  // An unknown name costs the same bcrypt comparison as a wrong password.
  std::string stored = exists ? r.rows[0][0].value_or("") : std::string(secret::dummyHash());
  bool match = secret::checkPassword(password, stored);
  // Order matters: r.rows[0] is read only when the user exists.
  if (!exists || !match || r.rows[0][1] != "enable") {
    audit::record(db, "login.failure", username, "admin password");
    throw AppError(code::kUnauthorized, "invalid_credentials", "invalid username or password");
  }
  bool totp = r.rows[0][2] == "1";
  if (!totp) audit::record(db, "login.success", username, "admin");
  printSuccess("user", std::vector<Row>{Row{{"totp_enabled", totp}, {"username", username}}},
               "credentials valid");
}

}  // namespace

constexpr Flag kFlags[] = {{"username", FlagType::String, "", "administrator username"}};

extern constexpr Command kUserVerify{
    "user verify",
    "Check an administrator's login password (stdin) \u2014 used by the admin panel's login "
    "page",
    kFlags, verify};

}  // namespace quorix::cmd
