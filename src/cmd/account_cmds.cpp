// account create, delete, list, resetPassword and setPackage.
#include <fmt/format.h>

#include "accounts/accounts.h"
#include "audit/audit.h"
#include "cmd/command.h"
#include "cmd/output.h"
#include "core/email.h"
#include "core/secret/secret.h"
#include "core/uuid.h"
#include "network/network.h"
#include "quota/quota.h"
#include "store/store.h"

namespace quorix::cmd {

namespace {

// The package a new account gets when the operator named none: "default" if
// there is one. Only an absent flag asks for it; "--package=" means none.
std::string defaultPackage(store::Db& db) {
  try {
    auto r = db.query("SELECT COUNT(*) FROM packages WHERE name = 'default'");
    // Only a count of exactly "1" selects the package; an empty result, a NULL or any other value
    // falls through to no package.
    if (!r.empty() && r.rows[0][0] == "1") return "default";
  } catch (const std::exception&) {
    // A count that fails leaves the account without a package, as when none exists.
  }
  return "";
}

// Both flags are validated before the database opens. Then the package is resolved, the password
// and id are generated, and the row is inserted. The row stores only pw.hash; the clear password
// exists only in this command's output.
void create(const Args& args) {
  const std::string &username = args.str("username"), &email = args.str("email");
  if (!accounts::validName(username))
    throw AppError(code::kValidation, "invalid_username",
                   "username must be 1-50 characters: letters, digits, dash, underscore");
  if (!validEmailAddress(email))
    throw AppError(code::kValidation, "invalid_email", "--email must be a valid email address");
  store::Db db = store::openDb();
  // args.given tells an absent --package from "--package=". Only absence consults defaultPackage,
  // so an explicit empty value stays empty.
  std::string package = args.given("package") ? args.str("package") : defaultPackage(db);
  std::optional<std::string> packageId = accounts::packageID(db, package);
  secret::NewPassword pw = secret::newPassword();
  std::string id = uuidOrFail();
  try {
    db.exec(
        "INSERT INTO accounts (id, username, email, password, package_id) VALUES (?, ?, ?, ?, ?)",
        {id, username, email, pw.hash, accounts::packageParam(packageId)});
  } catch (const std::exception& e) {
    // A duplicate key on username or email becomes account_already_exists; asDuplicate decides
    // what other insert failures become.
    throw store::asDuplicate(e, "account_already_exists",
                             "an account with this username or email already exists");
  }
  // The detail carries the package name as resolved, so an account created without one is logged
  // as "package=".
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

// All or nothing: a device left without its account, or rules left without
// their device, would be filtered and shaped for no one.
void deleteAccountRows(store::Db& db, const std::string& username) {
  // Wrapping the transaction in an optional lets a failure to begin it be caught and reported as
  // delete_failed.
  std::optional<store::Transaction> tx;
  try {
    tx.emplace(db);
  } catch (const std::exception& e) {
    throw store::dbError("delete_failed", e);
  }
  // The row lock holds off a device being created for the account meanwhile
  // (its insert must read the account), so no device escapes the delete.
  std::string id;
  try {
    auto r = db.query("SELECT id FROM accounts WHERE username = ? FOR UPDATE", {username});
    // A missing row and a NULL id both count as an unknown account.
    if (r.empty() || !r.rows[0][0]) throw accounts::notFound();
    id = *r.rows[0][0];
  } catch (const AppError&) {
    throw;
  } catch (const std::exception&) {
    throw accounts::notFound();
  }
  // Order matters. Device rules are found through devices.account_id, so they must be deleted
  // before the devices; the account row goes last. Any throw skips the commit.
  try {
    db.exec(
        "DELETE FROM access_rules WHERE scope = 'device'"
        " AND scope_id IN (SELECT id FROM devices WHERE account_id = ?)",
        {id});
    db.exec("DELETE FROM devices WHERE account_id = ?", {id});
    db.exec("DELETE FROM accounts WHERE id = ?", {id});
    tx->commit();
  } catch (const std::exception& e) {
    throw store::dbError("delete_failed", e);
  }
}

void remove(const Args& args) {
  const std::string& username = args.str("username");
  store::Db db = store::openDb();
  deleteAccountRows(db, username);
  // Runs only after the commit, so the reload no longer sees the account or its devices. If it
  // throws, the rows are already gone and no audit entry is written.
  network::apply(db);
  audit::record(db, "account.delete", username, "");
  printSuccess("account", std::vector<Row>{Row{{"username", username}}},
               "account " + quote(username) + " deleted");
}

void list(const Args&) {
  store::Db db = store::openDb();
  store::Result r;
  try {
    // For each account: its device count; its package's name, device limit and quota (empty and 0
    // when it has none); and the bytes of its account_usage row for the first day of the current
    // month, or 0. E.g. on the 17th, CURDATE() - INTERVAL 16 DAY gives the 1st.
    r = db.query(
        "SELECT a.id, a.username, a.email, a.state, a.created_at,"
        " (SELECT COUNT(*) FROM devices d WHERE d.account_id = a.id),"
        " COALESCE(p.name, ''), COALESCE(p.max_devices, 0), COALESCE(p.quota_mb, 0),"
        " COALESCE((SELECT u.bytes FROM account_usage u WHERE u.account_id = a.id"
        "   AND u.month = CURDATE() - INTERVAL (DAYOFMONTH(CURDATE()) - 1) DAY), 0)"
        " FROM accounts a LEFT JOIN packages p ON p.id = a.package_id"
        " ORDER BY a.created_at, a.username");
  } catch (const std::exception& e) {
    throw store::dbError("query_failed", e);
  }
  std::vector<Row> rows;
  std::string text;
  // Rows are read by SELECT position: 5 devices, 6 package, 7 max_devices, 8 quota_mb, 9 used
  // bytes. A NULL text column reads as an empty string.
  for (const auto& row : r.rows) {
    auto s = [&](size_t i) { return row[i].value_or(""); };
    unsigned long long devices = store::unsignedField(row[5]);
    rows.push_back(Row{{"id", s(0)},
                       {"devices", devices},
                       {"email", s(2)},
                       {"max_devices", store::unsignedField(row[7])},
                       {"package", s(6)},
                       {"quota_mb", store::unsignedField(row[8])},
                       {"used_bytes", store::unsignedField(row[9])},
                       {"username", s(1)},
                       {"state", s(3)},
                       {"created_at", store::rfc3339Text(s(4))}});
    // Lines are joined with newlines and no trailing one, so an empty list prints an empty string.
    if (!text.empty()) text += '\n';
    text += fmt::format("{}\t{}\t{} device(s)\t{}", s(1), s(2), devices, s(3));
  }
  printSuccess("accounts", rows, text);
}

void resetPassword(const Args& args) {
  const std::string& username = args.str("username");
  store::Db db = store::openDb();
  // accounts::resetPassword returns the new clear password, which is printed once here. This
  // command writes no audit entry itself.
  std::string password = accounts::resetPassword(db, username);
  printSuccess(
      "account", std::vector<Row>{Row{{"password", password}, {"username", username}}},
      fmt::format("password of {} reset \u2014 new password: {} (shown once, store it now)",
                  quote(username), password));
}

// packageID runs before the update, so anything it throws leaves the account untouched. After the
// update, the network and quota state the package governs is reapplied.
void setPackage(const Args& args) {
  const std::string &username = args.str("username"), &package = args.str("package");
  store::Db db = store::openDb();
  std::optional<std::string> packageId = accounts::packageID(db, package);
  try {
    unsigned long long n = db.exec("UPDATE accounts SET package_id = ? WHERE username = ?",
                                   {accounts::packageParam(packageId), username});
    // No change is also what an account that already has the package gives.
    if (n == 0 &&
        db.query("SELECT COUNT(*) FROM accounts WHERE username = ?", {username}).rows[0][0] == "0")
      throw accounts::notFound();
  } catch (const AppError&) {
    throw;
  } catch (const std::exception& e) {
    throw store::dbError("update_failed", e);
  }
  // Filters, then rates, then quota enforcement are reapplied so the account's devices take the
  // new package's rules, speed and quota. A failure in any of them propagates before the audit
  // entry.
  network::applyFilters(db);
  network::applyRates(db);
  quota::enforceAndApply(db);
  audit::record(db, "account.setPackage", username, "package=" + package);
  printSuccess("account", std::vector<Row>{Row{{"package", package}, {"username", username}}},
               fmt::format("account {} now has package {}", quote(username), quote(package)));
}

}  // namespace

// Each factory returns a Command made of a name, help text, the flags its handler reads through
// args, and the handler.
Command accountCreateCommand() {
  return {"account create",
          "Create a client account \u2014 the password is generated and shown once",
          {{"username", FlagType::String, "", "account username"},
           {"email", FlagType::String, "", "account email address"},
           {"package", FlagType::String, "",
            "package the account subscribes to (default: the \"default\" package; empty for "
            "none)"}},
          create};
}

// Only --username is taken; deleteAccountRows removes the account's device rules and its devices
// along with it.
Command accountDeleteCommand() {
  return {"account delete",
          "Delete an account and revoke every device it owns",
          {{"username", FlagType::String, "", "account username"}},
          remove};
}

// No flags: the list always covers every account.
Command accountListCommand() {
  return {"account list",
          "List client accounts with their device count (never includes any password)",
          {},
          list};
}

Command accountResetPasswordCommand() {
  return {"account resetPassword",
          "Generate a new password for a client account and print it once",
          {{"username", FlagType::String, "", "account username"}},
          resetPassword};
}

Command accountSetPackageCommand() {
  return {"account setPackage",
          "Subscribe an account to a package (an empty --package removes it); its devices take "
          "the package's speed and rules",
          {{"username", FlagType::String, "", "account username"},
           {"package", FlagType::String, "", "package name (empty to remove)"}},
          setPackage};
}

}  // namespace quorix::cmd
