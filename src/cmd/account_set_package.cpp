#include <fmt/format.h>

#include "accounts/accounts.h"
#include "audit/audit.h"
#include "cmd/command.h"
#include "cmd/output.h"
#include "network/network.h"
#include "quota/quota.h"
#include "store/store.h"

namespace quorix::cmd {

namespace {

void setPackage(const Args& args) {
  const std::string &username = args.str("username"), &package = args.str("package");
  store::Db db = store::openDb();
  std::optional<std::string> packageId = accounts::packageID(db, package);
  try {
    // Zero affected rows means either there is no such account or the same package is already set.
    // Only a follow-up COUNT of "0" turns it into not found; any other database failure becomes
    // update_failed.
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
  // The reloads run after the update, in this order. A failure in any of them propagates before
  // the audit entry is written.
  network::applyFilters(db);
  network::applyRates(db);
  quota::enforceAndApply(db);
  audit::record(db, "account.setPackage", username, "package=" + package);
  printSuccess("account", std::vector<Row>{Row{{"package", package}, {"username", username}}},
               fmt::format("account {} now has package {}", quote(username), quote(package)));
}

}  // namespace

constexpr Flag kFlags[] = {{"username", FlagType::String, "", "account username"},
                           {"package", FlagType::String, "", "package name (empty to remove)"}};

extern constexpr Command kAccountSetPackage{
    "account setPackage",
    "Subscribe an account to a package (an empty --package removes it); its devices take "
    "the package's speed and rules",
    kFlags, setPackage};

}  // namespace quorix::cmd
