#include <fmt/format.h>

#include "accounts/accounts.h"
#include "audit/audit.h"
#include "cmd/command.h"
#include "cmd/output.h"
#include "store/store.h"

namespace quorix::cmd {

namespace {

// The check and both deletes are one transaction with the package row
// locked: an account subscribing meanwhile holds a lock on that row through
// its foreign key, so either it waits and then finds no package, or the
// delete waits, sees the subscriber and refuses with the rules untouched.
void deletePackageRows(store::Db& db, const std::string& name) {
  std::optional<store::Transaction> tx;
  try {
    tx.emplace(db);
  } catch (const std::exception& e) {
    throw store::dbError("delete_failed", e);
  }
  std::string id;
  long long users = 0;
  try {
    auto r = db.query("SELECT id FROM packages WHERE name = ? FOR UPDATE", {name});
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
    throw accounts::packageNotFound();
  }
  if (users > 0)
    throw AppError(code::kConflict, "package_in_use",
                   fmt::format("{} account(s) still use this package", users));
  try {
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

}  // namespace

constexpr Flag kFlags[] = {{"name", FlagType::String, "", "package name"}};

extern constexpr Command kPackageDelete{
    "package delete", "Delete a package that no account uses any more, with its access rules",
    kFlags, remove};

}  // namespace quorix::cmd
