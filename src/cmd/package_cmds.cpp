// package create, delete, list and set.
#include <fmt/format.h>

#include "accounts/accounts.h"
#include "audit/audit.h"
#include "cmd/command.h"
#include "cmd/output.h"
#include "core/uuid.h"
#include "network/network.h"
#include "quota/quota.h"
#include "store/store.h"

namespace quorix::cmd {

namespace {

// The four package limits. maxDevices defaults to 1 and the others to 0.
struct Numbers {
  long long maxDevices = 1, down = 0, up = 0, quotaMb = 0;
};

// The text stored in the audit detail, for example "devices=3 down=1000 up=500 quota=0".
std::string detail(const Numbers& n) {
  return fmt::format("devices={} down={} up={} quota={}", n.maxDevices, n.down, n.up, n.quotaMb);
}

Row numbersRow(const std::string& name, const Numbers& n) {
  return Row{{"down_kbps", n.down},
             {"max_devices", n.maxDevices},
             {"name", name},
             {"quota_mb", n.quotaMb},
             {"up_kbps", n.up}};
}

void create(const Args& args) {
  const std::string& name = args.str("name");
  if (!accounts::validName(name))
    throw AppError(code::kValidation, "invalid_name",
                   "name must be 1-50 characters: letters, digits, dash, underscore");
  Numbers n{args.integer("max-devices"), args.integer("down-kbps"), args.integer("up-kbps"),
            args.integer("quota-mb")};
  accounts::validPackageNumbers(n.maxDevices, n.down, n.up, n.quotaMb);
  store::Db db = store::openDb();
  // One error value is used for both the pre-check and a duplicate insert, so both report the same
  // key and message.
  const AppError taken(code::kConflict, "package_already_exists",
                       "a package with this name already exists");
  try {
    // The inner throw of taken is an AppError, so the catch below rethrows it unchanged instead of
    // reporting query_failed.
    if (!db.query("SELECT 1 FROM packages WHERE name = ?", {name}).empty()) throw taken;
  } catch (const AppError&) {
    throw;
  } catch (const std::exception& e) {
    throw store::dbError("query_failed", e);
  }
  std::string id = uuidOrFail();
  try {
    db.exec(
        "INSERT INTO packages (id, name, max_devices, down_kbps, up_kbps, quota_mb)"
        " VALUES (?, ?, ?, ?, ?, ?)",
        {id, name, n.maxDevices, n.down, n.up, n.quotaMb});
  } catch (const std::exception& e) {
    // The pre-check can miss a package created concurrently. store::asDuplicate receives the
    // insert's error together with taken's key and message.
    throw store::asDuplicate(e, taken.key(), taken.msg());
  }
  audit::record(db, "package.create", name, detail(n));
  Row row = numbersRow(name, n);
  row["id"] = id;
  printSuccess("package", std::vector<Row>{row}, "package " + quote(name) + " created");
}

// The check and both deletes are one transaction with the package row
// locked: an account subscribing meanwhile holds a lock on that row through
// its foreign key, so either it waits and then finds no package, or the
// delete waits, sees the subscriber and refuses with the rules untouched.
void deletePackageRows(store::Db& db, const std::string& name) {
  std::optional<store::Transaction> tx;
  try {
    // The transaction sits in an optional so that a failure to start it becomes "delete_failed".
    tx.emplace(db);
  } catch (const std::exception& e) {
    throw store::dbError("delete_failed", e);
  }
  std::string id;
  long long users = 0;
  try {
    auto r = db.query("SELECT id FROM packages WHERE name = ? FOR UPDATE", {name});
    // A missing package, or a NULL id, reports package not found.
    if (r.empty() || !r.rows[0][0]) throw accounts::packageNotFound();
    id = *r.rows[0][0];
    // A locking read sees the latest committed subscriptions, not the
    // transaction's snapshot.
    auto c =
        db.query("SELECT COUNT(*) FROM accounts WHERE package_id = ? LOCK IN SHARE MODE", {id});
    users = store::signedField(c.rows[0][0]);
  } catch (const AppError&) {
    throw;
  } catch (const std::exception&) {
    // Any other database failure during the lookup is also reported as package not found.
    throw accounts::packageNotFound();
  }
  if (users > 0)
    throw AppError(code::kConflict, "package_in_use",
                   fmt::format("{} account(s) still use this package", users));
  try {
    // The package's access rules go first, then the package row, and both commit together.
    db.exec("DELETE FROM access_rules WHERE scope = 'package' AND scope_id = ?", {id});
    db.exec("DELETE FROM packages WHERE id = ?", {id});
    tx->commit();
  } catch (const std::exception& e) {
    throw store::dbError("delete_failed", e);
  }
}

void remove(const Args& args) {
  const std::string& name = args.str("name");
  store::Db db = store::openDb();
  deletePackageRows(db, name);
  // No account uses the package, so no device's filters or caps change.
  audit::record(db, "package.delete", name, "");
  printSuccess("package", std::vector<Row>{Row{{"name", name}}},
               "package " + quote(name) + " deleted");
}

void list(const Args&) {
  store::Db db = store::openDb();
  store::Result r;
  try {
    // One query returns each package with three counts from correlated subqueries: its accounts,
    // the devices of those accounts, and its package-scoped access rules.
    r = db.query(
        "SELECT p.id, p.name, p.max_devices, p.down_kbps, p.up_kbps, p.quota_mb, p.created_at,"
        " (SELECT COUNT(*) FROM accounts a WHERE a.package_id = p.id),"
        " (SELECT COUNT(*) FROM devices d JOIN accounts a ON a.id = d.account_id"
        "   WHERE a.package_id = p.id),"
        " (SELECT COUNT(*) FROM access_rules r WHERE r.scope = 'package' AND r.scope_id = p.id)"
        " FROM packages p ORDER BY p.name");
  } catch (const std::exception& e) {
    throw store::dbError("query_failed", e);
  }
  std::vector<Row> rows;
  std::string text;
  for (const auto& row : r.rows) {
    std::string name = row[1].value_or("");
    Numbers n{store::signedField(row[2]), store::signedField(row[3]), store::signedField(row[4]),
              store::signedField(row[5])};
    long long accounts = store::signedField(row[7]);
    Row item = numbersRow(name, n);
    item["id"] = row[0].value_or("");
    item["accounts"] = accounts;
    item["devices"] = store::signedField(row[8]);
    item["rules"] = store::signedField(row[9]);
    item["created_at"] = store::rfc3339Text(row[6].value_or(""));
    rows.push_back(std::move(item));
    if (!text.empty()) text += '\n';
    // One tab-separated line per package, for example "basic\t3 device(s)\t↓1000 ↑500 kbit/s\t2
    // account(s)".
    text += fmt::format("{}\t{} device(s)\t\u2193{} \u2191{} kbit/s\t{} account(s)", name,
                        n.maxDevices, n.down, n.up, accounts);
  }
  // The rows are grouped under "packages", unlike the other package commands.
  printSuccess("packages", rows, text);
}

void set(const Args& args) {
  const std::string& name = args.str("name");
  store::Db db = store::openDb();
  Numbers n;
  try {
    auto r = db.query(
        "SELECT max_devices, down_kbps, up_kbps, quota_mb FROM packages WHERE name = ?", {name});
    // A missing row and any query failure both end as package not found.
    if (r.empty()) throw accounts::packageNotFound();
    n = {store::signedField(r.rows[0][0]), store::signedField(r.rows[0][1]),
         store::signedField(r.rows[0][2]), store::signedField(r.rows[0][3])};
  } catch (const std::exception&) {
    throw accounts::packageNotFound();
  }
  // Given means on the command line, even with the default's value.
  auto take = [&](const char* flag, long long& field) {
    // A flag typed with its default value still counts as given. Flags not typed keep the stored
    // value, so only --up-kbps 200 on a package with 1000/500 changes just the upload to 200.
    if (args.given(flag)) field = args.integer(flag);
  };
  take("max-devices", n.maxDevices);
  take("down-kbps", n.down);
  take("up-kbps", n.up);
  take("quota-mb", n.quotaMb);
  // The merged numbers are validated together before anything is written.
  accounts::validPackageNumbers(n.maxDevices, n.down, n.up, n.quotaMb);
  try {
    db.exec(
        "UPDATE packages SET max_devices = ?, down_kbps = ?, up_kbps = ?, quota_mb = ?"
        " WHERE name = ?",
        {n.maxDevices, n.down, n.up, n.quotaMb, name});
  } catch (const std::exception& e) {
    throw store::dbError("update_failed", e);
  }
  // Rates and quotas are re-applied from the database after the update, so the devices on this
  // package get the new limits.
  network::applyRates(db);
  quota::enforceAndApply(db);
  audit::record(db, "package.set", name, detail(n));
  printSuccess("package", std::vector<Row>{numbersRow(name, n)},
               "package " + quote(name) + " updated");
}

}  // namespace

Command packageCreateCommand() {
  return {"package create",
          "Create a package: how many devices an account may have and its speed (kbit/s, 0 = "
          "unlimited)",
          {{"name", FlagType::String, "", "package name (letters, digits, dash, underscore)"},
           {"max-devices", FlagType::Int, "1", "devices an account with this package may own"},
           {"down-kbps", FlagType::Int, "0", "download speed per device in kbit/s (0 = unlimited)"},
           {"up-kbps", FlagType::Int, "0", "upload speed per device in kbit/s (0 = unlimited)"},
           {"quota-mb", FlagType::Int, "0",
            "monthly traffic quota per account in MB, all its devices together (0 = none)"}},
          create};
}

Command packageDeleteCommand() {
  return {"package delete",
          "Delete a package that no account uses any more, with its access rules",
          {{"name", FlagType::String, "", "package name"}},
          remove};
}

Command packageListCommand() {
  return {"package list", "List packages with the accounts and devices that use them", {}, list};
}

Command packageSetCommand() {
  // The "0" defaults below are only used when a flag is given, since set copies only given flags.
  return {"package set",
          "Change a package: only the flags you give are changed; a lower device quota never "
          "removes existing devices",
          {{"name", FlagType::String, "", "package name"},
           {"max-devices", FlagType::Int, "0", "devices an account with this package may own"},
           {"down-kbps", FlagType::Int, "0", "download speed per device in kbit/s (0 = unlimited)"},
           {"up-kbps", FlagType::Int, "0", "upload speed per device in kbit/s (0 = unlimited)"},
           {"quota-mb", FlagType::Int, "0", "monthly traffic quota per account in MB (0 = none)"}},
          set};
}

}  // namespace quorix::cmd
