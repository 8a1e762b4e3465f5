/*
 * Reports a customer account's package: its name, speed limits and monthly quota, with the
 * account's device count and this month's traffic, all from one query. withAccountDB supplies the
 * database and the owner name. An account whose row joins no package yields no row and prints an
 * empty list.
 */
#include <fmt/format.h>

#include "cmd/command.h"
#include "cmd/customer_account.h"
#include "cmd/output.h"
#include "store/store.h"

namespace quorix::cmd {

namespace {

void run(const Args& args) {
  withAccountDB(args.str("account"), [](store::Db& db, const std::string& owner) {
    // The month is the database server's, as the collection counts it.
    store::Result r = store::queryOrFail(
        db,
        "SELECT p.name, p.max_devices, p.down_kbps, p.up_kbps, p.quota_mb,"
        " (SELECT COUNT(*) FROM devices d WHERE d.account_id = a.id),"
        " COALESCE((SELECT u.bytes FROM account_usage u WHERE u.account_id = a.id"
        "   AND u.month = CAST(DATE_FORMAT(CURDATE(), '%Y-%m-01') AS DATE)), 0)"
        " FROM accounts a JOIN packages p ON p.id = a.package_id WHERE a.username = ?",
        {owner});
    // No row means no package was joined, which is not an error.
    if (r.empty()) {
      printSuccess("package", std::vector<Row>{}, "no package");
      return;
    }
    const auto& row = r.rows[0];
    std::string name = row[0].value_or("");
    // Column 5 is the device-count subquery, and column 1 is the package's limit.
    long long max = store::signedField(row[1]), devices = store::signedField(row[5]);
    // used_bytes is 0 when account_usage has no row for the month yet; it is read unsigned, unlike
    // the other numbers. With a package named basic, max_devices 5 and 2 devices, the text reads
    // "basic: 2/5 device(s)".
    printSuccess("package",
                 std::vector<Row>{Row{{"devices", devices},
                                      {"down_kbps", store::signedField(row[2])},
                                      {"max_devices", max},
                                      {"name", name},
                                      {"quota_mb", store::signedField(row[4])},
                                      {"up_kbps", store::signedField(row[3])},
                                      {"used_bytes", store::unsignedField(row[6])}}},
                 fmt::format("{}: {}/{} device(s)", name, devices, max));
  });
}

}  // namespace

constexpr Flag kFlags[] = {{"account", FlagType::String, "", "account username"}};

extern constexpr Command kPortalPackage{
    "portal package", "The account's package: device quota used and speed (empty when it has none)",
    kFlags, run};

}  // namespace quorix::cmd
