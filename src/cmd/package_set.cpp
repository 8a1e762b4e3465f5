/*
 * Implements "package set". It loads the package's four stored numbers, overwrites only those
 * whose flags were given, validates the merged set and writes it back by name. After the update it
 * calls network::applyRates and quota::enforceAndApply, then audits and prints the package.
 * Because unset flags keep the stored values, the kFlags defaults only matter when a flag is
 * actually given.
 */
#include "accounts/accounts.h"
#include "audit/audit.h"
#include "cmd/command.h"
#include "cmd/output.h"
#include "network/network.h"
#include "quota/quota.h"
#include "store/store.h"

namespace quorix::cmd {

namespace {

void set(const Args& args) {
  const std::string& name = args.str("name");
  store::Db db = store::openDb();
  accounts::PackageNumbers n;
  try {
    auto r = db.query(
        "SELECT max_devices, down_kbps, up_kbps, quota_mb FROM packages WHERE name = ?", {name});
    if (r.empty()) throw accounts::packageNotFound();
    n = {store::signedField(r.rows[0][0]), store::signedField(r.rows[0][1]),
         store::signedField(r.rows[0][2]), store::signedField(r.rows[0][3])};
  } catch (const std::exception&) {
    throw accounts::packageNotFound();
  }
  // Given means on the command line, even with the default's value.
  auto take = [&](const char* flag, long long& field) {
    if (args.given(flag)) field = args.integer(flag);
  };
  // Example: stored 5, 1000, 500, 0 with only --up-kbps=800 given ends as 5, 1000, 800, 0.
  take("max-devices", n.maxDevices);
  take("down-kbps", n.down);
  take("up-kbps", n.up);
  take("quota-mb", n.quotaMb);
  // Validation runs on the merged values, so one changed number is checked together with the
  // stored others.
  accounts::validPackageNumbers(n.maxDevices, n.down, n.up, n.quotaMb);
  try {
    db.exec(
        "UPDATE packages SET max_devices = ?, down_kbps = ?, up_kbps = ?, quota_mb = ?"
        " WHERE name = ?",
        {n.maxDevices, n.down, n.up, n.quotaMb, name});
  } catch (const std::exception& e) {
    throw store::dbError("update_failed", e);
  }
  // Rates and quota are applied only after the UPDATE has succeeded. A failed update throws before
  // either runs.
  network::applyRates(db);
  quota::enforceAndApply(db);
  audit::record(db, "package.set", name, accounts::packageDetail(n));
  printSuccess("package", std::vector<Row>{accounts::packageRow(name, n)},
               "package " + quote(name) + " updated");
}

}  // namespace

// These defaults are not applied to flags left off the command line, since set reads a flag only
// when given() is true.
constexpr Flag kFlags[] = {
    {"name", FlagType::String, "", "package name"},
    {"max-devices", FlagType::Int, "0", "devices an account with this package may own"},
    {"down-kbps", FlagType::Int, "0", "download speed per device in kbit/s (0 = unlimited)"},
    {"up-kbps", FlagType::Int, "0", "upload speed per device in kbit/s (0 = unlimited)"},
    {"quota-mb", FlagType::Int, "0", "monthly traffic quota per account in MB (0 = none)"}};

extern constexpr Command kPackageSet{
    "package set",
    "Change a package: only the flags you give are changed; a lower device quota never "
    "removes existing devices",
    kFlags, set};

}  // namespace quorix::cmd
