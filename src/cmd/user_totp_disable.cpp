/*
 * Turns off TOTP for an account once a current code from stdin passes checkTotp. It clears the
 * stored secret along with the failure count, lock time and last used step. It then records an
 * audit entry and notifies the administrators.
 */
#include "audit/audit.h"
#include "cmd/command.h"
#include "cmd/output.h"
#include "core/secret/secret.h"
#include "notify/notify.h"
#include "store/store.h"
#include "users/users.h"

namespace quorix::cmd {

namespace {

void disable(const Args& args) {
  const std::string& username = args.str("username");
  users::requireUsername(username);
  std::string submitted = secret::readStdinLines(1)[0];
  users::requireTotpCode(submitted, "the code (stdin) must be 6 digits");
  store::Db db = store::openDb();
  // Its result is not kept, so only an exception from it stops the disable before the update runs.
  users::checkTotp(db, username, submitted);
  try {
    // Resetting the counters together with the secret leaves no failure count, lock or remembered
    // step behind.
    db.exec(
        "UPDATE users SET totp = NULL, totp_failures = 0, totp_locked_until = NULL,"
        " totp_last_step = 0 WHERE username = ?",
        {username});
  } catch (const std::exception& e) {
    throw store::dbError("update_failed", e);
  }
  audit::record(db, "user.totpDisable", username, "");
  // Every administrator learns that an account lost its second factor; the
  // factor is off whether or not they can be told.
  try {
    notify::fireAdmins(db, "totp_disabled", "warning", {{"username", username}}, "/admins",
                       std::chrono::seconds(0), "");
  } catch (const std::exception&) {
  }
  printSuccess("user", std::vector<Row>{}, "TOTP disabled");
}

}  // namespace

constexpr Flag kFlags[] = {{"username", FlagType::String, "", "administrator username"}};

extern constexpr Command kUserTotpDisable{
    "user totpDisable",
    "Turn off TOTP for an administrator \u2014 needs a valid current code (stdin), so a "
    "hijacked session cannot strip the second factor",
    kFlags, disable};

}  // namespace quorix::cmd
