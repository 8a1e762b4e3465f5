/*
 * Checks a customer account's password, read from stdin, and on success prints the account's email
 * with a newly minted session token. Each attempt first raises the failure count in one
 * conditional UPDATE that skips locked rows, so the affected-row count tells whether the account
 * was locked. Only then is the row read and the password compared, against a dummy hash for
 * unknown names. A match clears the count and lock before the session is minted. Lockouts, wrong
 * credentials and the success are each audited.
 */
#include "audit/audit.h"
#include "cmd/command.h"
#include "cmd/output.h"
#include "core/secret/secret.h"
#include "session/session.h"
#include "store/store.h"

namespace quorix::cmd {

namespace {

// True only while a lock is still running, so a lock whose time has passed counts as unlocked with
// no clean-up step.
const char* kLocked = "login_locked_until IS NOT NULL AND login_locked_until > NOW()";

void run(const Args& args) {
  const std::string& account = args.str("account");
  // Only the first stdin line is taken as the password.
  std::string password = secret::readStdinLines(1)[0];
  if (account.empty() || password.empty())
    throw AppError(code::kValidation, "credentials_required",
                   "--account and the password on stdin are required");
  store::Db db = store::openDb();
  // The attempt is counted before the slow check, in one conditional
  // statement: parallel wrong passwords are each counted, and none of them
  // is checked once the fifth has locked the account. A right password
  // clears the count again below.
  unsigned long long counted;
  store::Result r;
  try {
    // The lock is assigned before the count so it tests the count before the count's own
    // assignment resets it. Example: at 3 failures the row goes to 4; at 4 the next failure sets a
    // 15-minute lock and resets the count to 0. That fifth attempt still affects a row and is
    // checked, and the sixth is refused as locked. A locked or unknown account matches no row, so
    // counted is 0.
    counted = db.exec(std::string("UPDATE accounts SET"
                                  " login_locked_until = IF(login_failures + 1 >= 5,"
                                  " NOW() + INTERVAL 15 MINUTE, login_locked_until),"
                                  " login_failures = IF(login_failures + 1 >= 5, 0,"
                                  " login_failures + 1)"
                                  " WHERE username = ? AND NOT (") +
                          kLocked + ")",
                      {account});
    // An empty result marks an unknown name.
    r = db.query("SELECT password, state, email FROM accounts WHERE username = ?", {account});
  } catch (const std::exception& e) {
    throw store::dbError("query_failed", e);
  }
  bool exists = !r.empty();
  // A missing row also leaves counted at 0; it falls through to the dummy-hash check and answers
  // like a wrong password.
  if (exists && counted == 0) {
    audit::record(db, "login.failure", account, "account locked");
    throw AppError(code::kUnauthorized, "too_many_attempts",
                   "too many wrong passwords, try again later");
  }
  // An unknown name costs the same bcrypt comparison as a wrong password.
  std::string stored = exists ? r.rows[0][0].value_or("") : std::string(secret::dummyHash());
  bool match = secret::checkPassword(password, stored);
  // An account whose state is not "enable" gets the same answer as a wrong password, and its
  // attempt stays counted.
  if (!exists || !match || r.rows[0][1] != "enable") {
    audit::record(db, "login.failure", account, "account password");
    throw AppError(code::kUnauthorized, "invalid_credentials", "invalid username or password");
  }
  try {
    // Clears both the count and any lock; this is reached only with a right password on an
    // enabled, unlocked account.
    db.exec("UPDATE accounts SET login_failures = 0, login_locked_until = NULL WHERE username = ?",
            {account});
  } catch (const std::exception& e) {
    throw store::dbError("update_failed", e);
  }
  std::string token;
  try {
    // Minting failure is a system error raised after the count was already cleared.
    token = session::mint(account);
  } catch (const std::exception& e) {
    throw AppError(code::kSystem, "session_failed", e.what());
  }
  audit::record(db, "login.success", account, "account");
  // The email comes from the row read before the reset.
  printSuccess(
      "account",
      std::vector<Row>{Row{
          {"email", r.rows[0][2].value_or("")}, {"session_token", token}, {"username", account}}},
      "credentials valid");
}

}  // namespace

constexpr Flag kFlags[] = {{"account", FlagType::String, "", "account username"}};

extern constexpr Command kPortalLogin{
    "portal login",
    "Check a customer account's password (stdin) \u2014 five wrong ones lock that account's "
    "login for 15 minutes",
    kFlags, run};

}  // namespace quorix::cmd
