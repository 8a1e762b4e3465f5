/*
 * Implements "package list". One query returns every package ordered by name, with three
 * correlated counts: accounts on the package, devices owned by those accounts, and package-scoped
 * access rules. Each result row becomes a structured item and a tab-separated text line.
 */
#include <fmt/format.h>

#include "accounts/accounts.h"
#include "cmd/command.h"
#include "cmd/output.h"
#include "store/store.h"

namespace quorix::cmd {

namespace {

void list(const Args&) {
  store::Db db = store::openDb();
  store::Result r = store::queryOrFail(
      db,
      "SELECT p.id, p.name, p.max_devices, p.down_kbps, p.up_kbps, p.quota_mb, p.created_at,"
      " (SELECT COUNT(*) FROM accounts a WHERE a.package_id = p.id),"
      " (SELECT COUNT(*) FROM devices d JOIN accounts a ON a.id = d.account_id"
      "   WHERE a.package_id = p.id),"
      " (SELECT COUNT(*) FROM access_rules r WHERE r.scope = 'package' AND r.scope_id = p.id)"
      " FROM packages p ORDER BY p.name");
  std::vector<Row> rows;
  std::vector<std::string> lines;
  // Column positions follow the SELECT: 0 id, 1 name, 2-5 max_devices, down, up, quota, 6
  // created_at, 7-9 the account, device and rule counts.
  for (const auto& row : r.rows) {
    std::string name = row[1].value_or("");
    accounts::PackageNumbers n{store::signedField(row[2]), store::signedField(row[3]),
                               store::signedField(row[4]), store::signedField(row[5])};
    long long accounts = store::signedField(row[7]);
    Row item = accounts::packageRow(name, n);
    // Null id or name columns become empty strings rather than failing the listing.
    item["id"] = row[0].value_or("");
    item["accounts"] = accounts;
    item["devices"] = store::signedField(row[8]);
    item["rules"] = store::signedField(row[9]);
    item["created_at"] = store::rfc3339Text(row[6].value_or(""));
    rows.push_back(std::move(item));
    // The text line leaves out quota and counts other than accounts. For example, max 3, down
    // 1000, up 500 and 2 accounts print as "3 device(s)", down and up arrows with 1000 and 500
    // kbit/s, then "2 account(s)".
    lines.push_back(fmt::format("{}\t{} device(s)\t\u2193{} \u2191{} kbit/s\t{} account(s)", name,
                                n.maxDevices, n.down, n.up, accounts));
  }
  printSuccess("packages", rows, lines);
}

}  // namespace

extern constexpr Command kPackageList{
    "package list", "List packages with the accounts and devices that use them", {}, list};

}  // namespace quorix::cmd
