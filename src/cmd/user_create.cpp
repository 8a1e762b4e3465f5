/*
 * Creates an administrator account. It checks that --username and --email are set, generates a
 * password, rejects a username or email already in use, inserts the row as enabled and records a
 * user.create audit entry. The clear password appears only in the printed output; only its hash
 * goes into the table. The early duplicate check and a failing insert both report the same
 * user_already_exists conflict, the latter through asDuplicate.
 */
#include <fmt/format.h>

#include "audit/audit.h"
#include "cmd/command.h"
#include "cmd/output.h"
#include "core/secret/secret.h"
#include "core/uuid.h"
#include "store/store.h"
#include "users/users.h"

namespace quorix::cmd {

namespace {

void create(const Args& args) {
  const std::string &username = args.str("username"), &email = args.str("email");
  users::requireUsername(username);
  if (email.empty()) throw AppError(code::kValidation, "email_required", "--email is required");
  secret::NewPassword pw = secret::newPassword();
  store::Db db = store::openDb();
  const AppError taken(code::kConflict, "user_already_exists",
                       "a user with this username or email already exists");
  try {
    if (!db.query("SELECT 1 FROM users WHERE username = ? OR email = ? LIMIT 1", {username, email})
             .empty())
      throw taken;
  } catch (const AppError&) {
    // Keeps the conflict from being relabelled as query_failed by the handler below.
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
    // Covers a row added after the check above passed, using the same key and message as that
    // check.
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

}  // namespace

constexpr Flag kFlags[] = {{"username", FlagType::String, "", "username"},
                           {"email", FlagType::String, "", "email address"}};

extern constexpr Command kUserCreate{
    "user create",
    "Create an administrator account \u2014 the password is generated and shown once", kFlags,
    create};

}  // namespace quorix::cmd
