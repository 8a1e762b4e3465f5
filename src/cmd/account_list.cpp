/*
 * Lists every client account, oldest first with username breaking ties. Each account shows its
 * device count, package name, device limit, quota and this month's usage. One query computes
 * everything; each result row becomes a structured record and a tab-separated text line.
 */
#include <fmt/format.h>

#include "cmd/command.h"
#include "cmd/output.h"
#include "store/store.h"

namespace quorix::cmd {

namespace {

void list(const Args&) {
  store::Db db = store::openDb();
  store::Result r = store::queryOrFail(
      db,
      "SELECT a.id, a.username, a.email, a.state, a.created_at,"
      " (SELECT COUNT(*) FROM devices d WHERE d.account_id = a.id),"
      " COALESCE(p.name, ''), COALESCE(p.max_devices, 0), COALESCE(p.quota_mb, 0),"
      " COALESCE((SELECT u.bytes FROM account_usage u WHERE u.account_id = a.id"
      "   AND u.month = CURDATE() - INTERVAL (DAYOFMONTH(CURDATE()) - 1) DAY), 0)"
      " FROM accounts a LEFT JOIN packages p ON p.id = a.package_id"
      " ORDER BY a.created_at, a.username");
  std::vector<Row> rows;
  std::vector<std::string> lines;
  for (const auto& row : r.rows) {
    // A NULL column reads as an empty string.
    auto s = [&](size_t i) { return row[i].value_or(""); };
    // Counts and sizes go through unsignedField so they are output as numbers; the COALESCE
    // defaults make an account without a package show 0 for them.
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
    lines.push_back(fmt::format("{}\t{}\t{} device(s)\t{}", s(1), s(2), devices, s(3)));
  }
  printSuccess("accounts", rows, lines);
}

}  // namespace

extern constexpr Command kAccountList{
    "account list",
    "List client accounts with their device count (never includes any password)",
    {},
    list};

}  // namespace quorix::cmd
