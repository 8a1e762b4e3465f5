/*
 * Shared account and package helpers for several commands. They cover the name rule, the not-found
 * errors, the package id lookup and its statement parameter, and the checks and formatting of
 * package numbers. They also reset a password, which writes a new hash, clears the login brake and
 * records the change in the journal. Lookups turn database failures into a package_not_found
 * error. Writes turn them into update_failed.
 */
#include "accounts/accounts.h"

#include <fmt/format.h>

#include "audit/audit.h"
#include "core/secret/secret.h"
#include "store/store.h"
#include "wireguard/wireguard.h"

namespace quorix::accounts {

bool validName(std::string_view name) {
  // Device names follow the same rule; one definition keeps them equal.
  return wireguard::validName(name);
}

AppError notFound() {
  return AppError(code::kNotFound, "account_not_found", "no account with that username");
}

AppError packageNotFound() {
  return AppError(code::kNotFound, "package_not_found", "no package with that name");
}

// An empty name returns nullopt before any query runs. A query that throws is reported as
// package_not_found, the same as an unknown name or a NULL id, so callers cannot tell the causes
// apart.
std::optional<std::string> packageID(store::Db& db, const std::string& name) {
  if (name.empty()) return std::nullopt;
  store::Result r;
  try {
    r = db.query("SELECT id FROM packages WHERE name = ?", {name});
  } catch (const std::exception&) {
    throw packageNotFound();
  }
  if (r.empty() || !r.rows[0][0]) throw packageNotFound();
  return *r.rows[0][0];
}

// A missing id becomes a NULL parameter, which lets the same statement set or clear an account's
// package.
store::Param packageParam(const std::optional<std::string>& id) {
  return id ? store::Param(*id) : store::Param(nullptr);
}

std::string packageDetail(const PackageNumbers& n) {
  return fmt::format("devices={} down={} up={} quota={}", n.maxDevices, n.down, n.up, n.quotaMb);
}

nlohmann::json packageRow(const std::string& name, const PackageNumbers& n) {
  return nlohmann::json{{"down_kbps", n.down},
                        {"max_devices", n.maxDevices},
                        {"name", name},
                        {"quota_mb", n.quotaMb},
                        {"up_kbps", n.up}};
}

// The bounds are inclusive. For example, quota 0 with maxDevices 0 passes the quota check and then
// fails on the device count.
void validPackageNumbers(long long maxDevices, long long down, long long up, long long quotaMb) {
  if (quotaMb < 0 || quotaMb > 100000000)
    throw AppError(code::kValidation, "invalid_quota",
                   "the quota is in MB per month, between 0 (none) and 100000000");
  if (maxDevices < 1 || maxDevices > 1000)
    throw AppError(code::kValidation, "invalid_max_devices",
                   "--max-devices must be between 1 and 1000");
  for (long long v : {down, up})
    if (v < 0 || v > 10000000)
      throw AppError(code::kValidation, "invalid_rate",
                     "speeds are in kbit/s, between 0 (unlimited) and 10000000");
}

// The hash, the zeroed failure count and the cleared lock time go into a single UPDATE, so a reset
// also unlocks an account that was locked out.
std::string resetPassword(store::Db& db, const std::string& username) {
  secret::NewPassword pw = secret::newPassword();
  unsigned long long n;
  try {
    n = db.exec(
        "UPDATE accounts SET password = ?, login_failures = 0, login_locked_until = NULL"
        " WHERE username = ?",
        {pw.hash, username});
  } catch (const std::exception& e) {
    throw store::dbError("update_failed", e);
  }
  // A fresh hash always differs from the stored one, so a found row always
  // counts as changed.
  if (n == 0) throw notFound();
  // The journal entry is written only after a row was updated, so an unknown username leaves no
  // record.
  audit::record(db, "account.passwordReset", username, "");
  // Only the clear password leaves this function; the database keeps just its hash.
  return pw.clear;
}

}  // namespace quorix::accounts
