#include <fmt/format.h>

#include "audit/audit.h"
#include "cmd/command.h"
#include "cmd/output.h"
#include "core/secret/secret.h"
#include "core/totp/totp.h"
#include "store/store.h"
#include "users/users.h"

namespace quorix::cmd {

namespace {

// Why no row took the secret.
[[noreturn]] void refuse(store::Db& db, const std::string& username) {
  // Existence decides the error; an existing row here means the totp IS NULL condition failed.
  store::Result r = store::queryOrFail(db, "SELECT 1 FROM users WHERE username = ?", {username});
  if (r.empty())
    throw AppError(code::kNotFound, "user_not_found",
                   fmt::format("no user found with username {}", quote(username)));
  throw AppError(code::kConflict, "totp_already_enabled",
                 "two-factor authentication is already enabled: disable it first");
}

void enable(const Args& args) {
  const std::string& username = args.str("username");
  std::vector<std::string> lines = secret::readStdinLines(2);
  const std::string &secret = lines[0], &submitted = lines[1];
  // A missing username and a missing secret share one error key, secret_required.
  if (username.empty() || secret.empty())
    throw AppError(code::kValidation, "secret_required",
                   "--username is required and the secret must be given on stdin (line 1)");
  users::requireTotpCode(submitted, "the code (stdin line 2) must be 6 digits");
  if (!totp::verifyStep(secret, submitted))
    throw AppError(code::kUnauthorized, "invalid_code", "the code does not match this secret");
  std::string sealed = users::sealTotpSecret(secret);
  store::Db db = store::openDb();
  unsigned long long n;
  try {
    // The totp IS NULL guard sits in the same statement as the write, so this statement never
    // replaces an active secret; it must be disabled first.
    n = db.exec(
        "UPDATE users SET totp = ?, totp_failures = 0, totp_locked_until = NULL,"
        " totp_last_step = 0 WHERE username = ? AND totp IS NULL",
        {sealed, username});
  } catch (const std::exception& e) {
    throw store::dbError("update_failed", e);
  }
  if (n == 0) refuse(db, username);
  audit::record(db, "user.totpEnable", username, "");
  printSuccess("user", std::vector<Row>{}, fmt::format("TOTP enabled for {}", quote(username)));
}

}  // namespace

constexpr Flag kFlags[] = {{"username", FlagType::String, "", "administrator username"}};

extern constexpr Command kUserTotpEnable{
    "user totpEnable",
    "Store a TOTP secret (stdin line 1) once a code from the authenticator app (stdin line "
    "2) proves it was configured \u2014 refused while one is already active",
    kFlags, enable};

}  // namespace quorix::cmd
