/*
 * Second login step when TOTP is on. It reads a code from stdin, checks it with checkTotp and
 * records login.success or login.failure. Any exception from the check is audited as a failure and
 * then rethrown unchanged, so the caller still sees checkTotp's own error.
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
  std::string submitted = secret::readStdinLines(1)[0];
  users::requireTotpCode(submitted, "the code (stdin) must be 6 digits");
  store::Db db = store::openDb();
  try {
    users::checkTotp(db, username, submitted);
  } catch (const std::exception&) {
    audit::record(db, "login.failure", username, "admin second factor");
    throw;
  }
  audit::record(db, "login.success", username, "admin with second factor");
  printSuccess("user", std::vector<Row>{Row{{"username", username}}}, "code valid");
}

}  // namespace

constexpr Flag kFlags[] = {{"username", FlagType::String, "", "administrator username"}};

extern constexpr Command kUserTotpVerify{
    "user totpVerify",
    "Check an administrator's TOTP code (stdin) \u2014 step 2 of login when TOTP is enabled",
    kFlags, verify};

}  // namespace quorix::cmd
