/*
 * Creates a client account from --username, --email and an optional --package, with a generated
 * password. Both names are validated before the database opens. The package falls back to
 * "default" only when the flag is absent and such a package exists. The insert stores the password
 * hash, and the clear password appears once in the output; an audit entry is written only after
 * the insert succeeds.
 */
#include <fmt/format.h>

#include "accounts/accounts.h"
#include "audit/audit.h"
#include "cmd/command.h"
#include "cmd/output.h"
#include "core/email.h"
#include "core/secret/secret.h"
#include "core/uuid.h"
#include "store/store.h"

namespace quorix::cmd {

namespace {

// The package a new account gets when the operator named none: "default" if
// there is one. Only an absent flag asks for it; "--package=" means none.
std::string defaultPackage(store::Db& db) {
  try {
    auto r = db.query("SELECT COUNT(*) FROM packages WHERE name = 'default'");
    // Only a count of exactly "1" selects the package; no row, a NULL or a failed query leaves the
    // account without one.
    if (!r.empty() && r.rows[0][0] == "1") return "default";
  } catch (const std::exception&) {
    // A count that fails leaves the account without a package, as when none exists.
  }
  return "";
}

void create(const Args& args) {
  const std::string &username = args.str("username"), &email = args.str("email");
  if (!accounts::validName(username))
    throw AppError(code::kValidation, "invalid_username",
                   "username must be 1-50 characters: letters, digits, dash, underscore");
  if (!validEmailAddress(email))
    throw AppError(code::kValidation, "invalid_email", "--email must be a valid email address");
  store::Db db = store::openDb();
  // args.given tells an absent flag from an empty one, so "--package=" is never replaced by the
  // default.
  std::string package = args.given("package") ? args.str("package") : defaultPackage(db);
  std::optional<std::string> packageId = accounts::packageID(db, package);
  secret::NewPassword pw = secret::newPassword();
  std::string id = uuidOrFail();
  try {
    db.exec(
        "INSERT INTO accounts (id, username, email, password, package_id) VALUES (?, ?, ?, ?, ?)",
        {id, username, email, pw.hash, accounts::packageParam(packageId)});
  } catch (const std::exception& e) {
    // A clash on username or email becomes account_already_exists instead of a raw database error.
    throw store::asDuplicate(e, "account_already_exists",
                             "an account with this username or email already exists");
  }
  // The detail carries the resolved package name, which is empty when the account has none, giving
  // "package=".
  audit::record(db, "account.create", username, "package=" + package);
  printSuccess("account",
               std::vector<Row>{Row{{"id", id},
                                    {"email", email},
                                    {"package", package},
                                    {"password", pw.clear},
                                    {"username", username},
                                    {"state", "enable"}}},
               fmt::format("account {} ({}) created \u2014 password: {} (shown once, store it now)",
                           quote(username), email, pw.clear));
}

}  // namespace

constexpr Flag kFlags[] = {
    {"username", FlagType::String, "", "account username"},
    {"email", FlagType::String, "", "account email address"},
    {"package", FlagType::String, "",
     "package the account subscribes to (default: the \"default\" package; empty for "
     "none)"}};

extern constexpr Command kAccountCreate{
    "account create", "Create a client account \u2014 the password is generated and shown once",
    kFlags, create};

}  // namespace quorix::cmd
