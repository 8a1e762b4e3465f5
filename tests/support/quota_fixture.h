/*
 * A gtest fixture that gives each test its own migrated database and fills the quota tables by
 * direct INSERTs: packages, accounts tied to a package or to none, devices under an account or
 * under none, hourly traffic and monthly usage rows. Each inserting helper that makes a row with
 * an id returns a new UUID, which later calls take as the foreign key, so a test creates a package
 * before its accounts and an account before its devices. states() and lines() turn the device
 * table and a list of quota changes into plain strings for exact comparison.
 */
#pragma once
// Accounts, packages, devices and their traffic inserted directly, for the
// tests of the monthly quotas.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/uuid.h"
#include "quota/quota.h"
#include "support/rig.h"

namespace quorix::testing {

// Rows inserted directly. Traffic goes into hours counted from the start of
// the database's month, so no test depends on the hour it runs at.
class Quota : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    // A skipped or failed base setup leaves no database to migrate, so returning here keeps the
    // skip or the failure as the test's outcome.
    if (IsSkipped() || HasFatalFailure()) return;
    migrate();
  }

 public:
  void clear() {
    // Rows that refer to others are deleted before the rows they refer to: traffic before devices,
    // usage and devices before accounts, accounts before packages.
    for (const char* t : {"device_traffic", "devices", "account_usage", "accounts", "packages"})
      db().exec(std::string("DELETE FROM ") + t);
  }
  std::string package(int quotaMb) {
    std::string id = newUuid();
    // The name is "p" plus the UUID's first eight characters, e.g. "p3f2a91c0" for an id starting
    // "3f2a91c0-", so two packages in one test do not share a name.
    db().exec("INSERT INTO packages (id, name, quota_mb) VALUES (?, ?, ?)",
              {id, "p" + id.substr(0, 8), static_cast<long long>(quotaMb)});
    return id;
  }
  std::string account(const std::string& username, const std::string& packageId = "") {
    std::string id = newUuid();
    // The email is built from the UUID, so each account gets a distinct one; an empty packageId is
    // stored as NULL, giving an account with no package.
    db().exec(
        "INSERT INTO accounts (id, username, email, password, package_id) VALUES (?, ?, ?, '', ?)",
        {id, username, id + "@example.com",
         packageId.empty() ? store::Param(nullptr) : store::Param(packageId)});
    return id;
  }
  // Devices are created one second apart, in the order of these calls.
  std::string device(const std::string& name, const std::string& accountId,
                     std::optional<int> quotaMb = std::nullopt,
                     const std::string& disabledBy = "") {
    // The 36-character UUID doubled is 72 characters, cut to 44; that one value fills all three
    // key columns.
    std::string id = newUuid(), key = (id + id).substr(0, 44);
    db().exec(
        "INSERT INTO devices (id, account_id, name, address, public_key, private_key,"
        " preshared_key, state, disabled_by, quota_mb, created_at)"
        " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, '2025-01-01' + INTERVAL ? SECOND)",
        {id, accountId.empty() ? store::Param(nullptr) : store::Param(accountId), name,
         "10.8.0." + std::to_string(++devices_ + 1), key, key, key,
         disabledBy.empty() ? "enable" : "disable",
         disabledBy.empty() ? store::Param(nullptr) : store::Param(disabledBy),
         quotaMb ? store::Param(static_cast<long long>(*quotaMb)) : store::Param(nullptr),
         static_cast<long long>(devices_)});
    return id;
  }
  // hour < 0 lies in the previous month.
  void traffic(const std::string& deviceId, unsigned long long rx, unsigned long long tx,
               int hour = 0) {
    // The bucket is midnight on the first of the current month plus `hour` hours: hour 5 is 05:00
    // on the 1st, hour -1 is 23:00 on the last day of the previous month.
    db().exec(
        "INSERT INTO device_traffic (device_id, bucket, rx, tx) VALUES"
        " (?, CAST(DATE_FORMAT(CURDATE(), '%Y-%m-01') AS DATETIME) + INTERVAL ? HOUR, ?, ?)",
        {deviceId, static_cast<long long>(hour), rx, tx});
  }
  void usage(const std::string& accountId, unsigned long long bytes, bool lastMonth = false) {
    // The month is the first of the current month, or of the month before when lastMonth is set.
    db().exec(
        "INSERT INTO account_usage (account_id, month, bytes) VALUES"
        " (?, DATE_FORMAT(CURDATE(), '%Y-%m-01') - INTERVAL ? MONTH, ?)",
        {accountId, static_cast<long long>(lastMonth ? 1 : 0), bytes});
  }
  std::string states() {
    // Each device becomes one line "name<TAB>state<TAB>disabled_by", with "-" where disabled_by is
    // NULL, e.g. "phone\tenable\t-".
    return text("SELECT name, state, COALESCE(disabled_by, '-') FROM devices ORDER BY name");
  }
  static std::vector<std::string> lines(const std::vector<quota::Change>& changes) {
    std::vector<std::string> out;
    for (const auto& c : changes)
      out.push_back(c.action + "," + c.device + "," + c.account + "," + c.reason + "," +
                    std::to_string(c.usedMb) + "," + std::to_string(c.limitMb));
    return out;
  }

 private:
  // Counts devices made by this fixture object; it sets both the address suffix and the creation
  // offset of the next device.
  int devices_ = 0;
};

}  // namespace quorix::testing
