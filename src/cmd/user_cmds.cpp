// user create, delete, list, resetPassword and verify.
#include <fmt/format.h>

#include "audit/audit.h"
#include "cmd/command.h"
#include "cmd/output.h"
#include "core/secret/secret.h"
#include "core/uuid.h"
#include "store/store.h"

namespace quorix::cmd {

namespace {

// Shared guard for every handler that takes --username. An empty value stops the command before
// stdin is read or the database is opened.
void requireUsername(const std::string& username) {
  if (username.empty())
    throw AppError(code::kValidation, "username_required", "--username is required");
}

// Creates an enabled account with a freshly generated password. Only pw.hash is written, and the
// clear password is printed once.
void create(const Args& args) {
  const std::string &username = args.str("username"), &email = args.str("email");
  requireUsername(username);
  if (email.empty()) throw AppError(code::kValidation, "email_required", "--email is required");
  secret::NewPassword pw = secret::newPassword();
  store::Db db = store::openDb();
  // Built once so the early check and the insert-failure mapping below report the same conflict
  // key and message.
  const AppError taken(code::kConflict, "user_already_exists",
                       "a user with this username or email already exists");
  try {
    if (!db.query("SELECT 1 FROM users WHERE username = ? OR email = ? LIMIT 1", {username, email})
             .empty())
      throw taken;
  } catch (const AppError&) {
    throw;
  } catch (const std::exception& e) {
    throw store::dbError("query_failed", e);
  }
  std::string id = uuidOrFail();
  try {
    db.exec(
        "INSERT INTO users (id, username, email, password, state) VALUES (?, ?, ?, ?, 'enable')",
        {id, username, email, pw.hash});
  } catch (const std::exception& e) {
    // Any insert failure goes through asDuplicate with the key and message of taken. This covers a
    // row added after the check above passed.
    AppError mapped = store::asDuplicate(e, taken.key(), taken.msg());
    throw mapped;
  }
  audit::record(db, "user.create", username, "");
  printSuccess("user",
               std::vector<Row>{Row{{"id", id},
                                    {"email", email},
                                    {"password", pw.clear},
                                    {"username", username},
                                    {"state", "enable"}}},
               fmt::format("user {} ({}) created \u2014 password: {} (shown once, store it now)",
                           quote(username), email, pw.clear));
}

// Deletes one account inside a transaction, and refuses when no other enabled account would
// remain.
void remove(const Args& args) {
  const std::string& username = args.str("username");
  requireUsername(username);
  store::Db db = store::openDb();
  try {
    // Every row that can log in is locked, in one order, before counting:
    // two deletes at once cannot each see the other as the one that stays.
    store::Transaction tx(db);
    // The first column compares each row's username with the argument, so the result holds the
    // target row, whatever its state, plus every enabled row. Example: alice is enabled and bob
    // disabled. Deleting bob yields alice (0, enable) and bob (1, disabled), so others is 1 and
    // the delete goes ahead. Deleting alice yields only alice (1, enable), so it is refused.
    auto rows = db.query(
        "SELECT username = ?, state FROM users WHERE state = 'enable' OR username = ?"
        " ORDER BY id FOR UPDATE",
        {username, username});
    bool found = false;
    int others = 0;
    for (const auto& r : rows.rows) {
      // The comparison column arrives as text, "1" when the username matches.
      bool same = r[0] == "1";
      found = found || same;
      if (!same && r[1] == "enable") others++;
    }
    if (!found)
      throw AppError(code::kNotFound, "user_not_found",
                     "no user found with username " + quote(username));
    // Zero also covers deleting a disabled account when no enabled account exists at all.
    if (others == 0)
      throw AppError(code::kPermission, "last_admin",
                     "the last administrator who can log in cannot be deleted");
    // The delete and the commit share one handler, so a failure in either is reported as
    // delete_failed.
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
  // Reached only after the commit, so a refused or failed delete leaves no audit entry.
  audit::record(db, "user.delete", username, "");
  printSuccess("user", std::vector<Row>{Row{{"username", username}}},
               "user " + quote(username) + " deleted");
}

// Lists all accounts, oldest first with username as the tie-break. The query reads no password or
// TOTP secret column.
void list(const Args&) {
  store::Db db = store::openDb();
  store::Result r;
  try {
    r = db.query(
        "SELECT id, username, email, state, totp IS NOT NULL, created_at FROM users"
        " ORDER BY created_at, username");
  } catch (const std::exception& e) {
    throw store::dbError("query_failed", e);
  }
  std::vector<Row> rows;
  std::string text;
  for (const auto& row : r.rows) {
    // Reads column i, with NULL read as an empty string.
    auto s = [&](size_t i) { return row[i].value_or(""); };
    // totp IS NOT NULL comes back as text, so "1" becomes true for totp_enabled.
    rows.push_back(Row{{"id", s(0)},
                       {"username", s(1)},
                       {"email", s(2)},
                       {"state", s(3)},
                       {"totp_enabled", s(4) == "1"},
                       {"created_at", store::rfc3339Text(s(5))}});
    // A newline goes only between lines, so the text has no trailing newline and stays empty when
    // there are no accounts.
    if (!text.empty()) text += '\n';
    text += s(1) + "\t" + s(2) + "\t" + s(3);
  }
  printSuccess("user", rows, text);
}

// Replaces the stored hash with a fresh one. Only the hash is written; the clear password is only
// printed.
void resetPassword(const Args& args) {
  const std::string& username = args.str("username");
  requireUsername(username);
  secret::NewPassword pw = secret::newPassword();
  store::Db db = store::openDb();
  unsigned long long n;
  try {
    n = db.exec("UPDATE users SET password = ? WHERE username = ?", {pw.hash, username});
  } catch (const std::exception& e) {
    throw store::dbError("update_failed", e);
  }
  // The affected-row count stands in for a lookup: zero means no account has that username.
  if (n == 0)
    throw AppError(code::kNotFound, "user_not_found", "no administrator with that username");
  audit::record(db, "user.passwordReset", username, "");
  printSuccess(
      "user", std::vector<Row>{Row{{"password", pw.clear}, {"username", username}}},
      fmt::format("password of {} reset \u2014 new password: {} (shown once, store it now)",
                  quote(username), pw.clear));
}

// Checks a password read from stdin. An unknown name, a wrong password and a disabled account all
// end in the same invalid_credentials error and a login.failure audit entry.
void verify(const Args& args) {
  const std::string& username = args.str("username");
  requireUsername(username);
  // Only the first line of stdin is taken as the password.
  std::string password = secret::readStdinLines(1)[0];
  if (password.empty())
    throw AppError(code::kValidation, "password_required", "the password must be given on stdin");
  store::Db db = store::openDb();
  store::Result r;
  try {
    r = db.query("SELECT password, state, totp IS NOT NULL FROM users WHERE username = ?",
                 {username});
  } catch (const std::exception& e) {
    throw store::dbError("query_failed", e);
  }
  bool exists = !r.empty();
  // An unknown name costs the same bcrypt comparison as a wrong password.
  std::string stored = exists ? r.rows[0][0].value_or("") : std::string(secret::dummyHash());
  bool match = secret::checkPassword(password, stored);
  // The short-circuit keeps r.rows[0] from being read when the user does not exist. A state other
  // than enable fails even with the right password.
  if (!exists || !match || r.rows[0][1] != "enable") {
    audit::record(db, "login.failure", username, "admin password");
    throw AppError(code::kUnauthorized, "invalid_credentials", "invalid username or password");
  }
  bool totp = r.rows[0][2] == "1";
  // With TOTP on, the password alone is not a login: login.success is recorded by totpVerify once
  // the second factor passes, and the caller sees totp_enabled true.
  if (!totp) audit::record(db, "login.success", username, "admin");
  printSuccess("user", std::vector<Row>{Row{{"totp_enabled", totp}, {"username", username}}},
               "credentials valid");
}

}  // namespace

// Builds the command entry from its name, help text, flags with their defaults, and the handler.
Command userCreateCommand() {
  return {"user create",
          "Create an administrator account \u2014 the password is generated and shown once",
          {{"username", FlagType::String, "", "username"},
           {"email", FlagType::String, "", "email address"}},
          create};
}

Command userDeleteCommand() {
  return {"user delete",
          "Delete an administrator account \u2014 never the last one that can still log in",
          {{"username", FlagType::String, "", "username of the account to delete"}},
          remove};
}

Command userListCommand() {
  return {"user list", "List administrator accounts (never any password or secret)", {}, list};
}

// The username flag defaults to admin, so omitting --username resets that account.
Command userResetPasswordCommand() {
  return {"user resetPassword",
          "Generate a new password for an administrator and print it once \u2014 the old one stops "
          "working",
          {{"username", FlagType::String, "admin", "administrator username"}},
          resetPassword};
}

Command userVerifyCommand() {
  return {"user verify",
          "Check an administrator's login password (stdin) \u2014 used by the admin panel's login "
          "page",
          {{"username", FlagType::String, "", "administrator username"}},
          verify};
}

}  // namespace quorix::cmd
