/*
 * Builds the quota readings, one SQL query per call. Each device row joins its account and package
 * and computes this month's device and account byte totals in subqueries tied to the server's
 * month start. reached() and near() compare those byte totals with MB quotas, Row::reason() picks
 * the quota that applies, and eachQuota() visits each quota once for the warnings.
 */
#include "quota/quota.h"

#include <set>

namespace quorix::quota {

namespace {

// The first day of the database server's month: its clock decides when a
// month ends, not this process's.
constexpr const char* kMonthStart = "CAST(DATE_FORMAT(CURDATE(), '%Y-%m-01') AS DATE)";

// Yields the account's bytes for the current month from account_usage, or 0 when there is no such
// row; a NULL account column matches no row and so also gives 0.
std::string accountUsedSql(const std::string& accountColumn) {
  return std::string("CAST(COALESCE((SELECT u.bytes FROM account_usage u WHERE u.account_id = ") +
         accountColumn + " AND u.month = " + kMonthStart + "), 0) AS UNSIGNED)";
}

// Every figure is COALESCEd in the query; a quota is an INT column.
int quotaMb(const std::optional<std::string>& v) {
  return static_cast<int>(store::signedField(v));
}

// `where` is pasted in before the ORDER BY, so it must start with a space: rowFor passes " WHERE
// d.id = ?" and rows passes "". The column order fixes the indices toRow reads.
std::string selectRows(const std::string& where) {
  return std::string(
             "SELECT d.id, d.name, d.state, COALESCE(d.disabled_by, ''), COALESCE(a.id, ''),"
             " COALESCE(a.username, ''), COALESCE(d.quota_mb, 0), COALESCE(p.quota_mb, 0),"
             " CAST(COALESCE((SELECT SUM(t.rx + t.tx) FROM device_traffic t"
             " WHERE t.device_id = d.id AND t.bucket >= ") +
         kMonthStart + "), 0) AS UNSIGNED), " + accountUsedSql("a.id") +
         ", d.public_key"
         " FROM devices d LEFT JOIN accounts a ON a.id = d.account_id"
         " LEFT JOIN packages p ON p.id = a.package_id" +
         where + " ORDER BY d.created_at, d.name";
}

Row toRow(const std::vector<std::optional<std::string>>& r) {
  Row row;
  row.id = r[0].value_or("");
  row.name = r[1].value_or("");
  row.state = r[2].value_or("");
  row.disabledBy = r[3].value_or("");
  row.accountId = r[4].value_or("");
  row.account = r[5].value_or("");
  row.deviceQuotaMb = quotaMb(r[6]);
  row.packageQuotaMb = quotaMb(r[7]);
  row.deviceUsed = store::unsignedField(r[8]);
  row.accountUsed = store::unsignedField(r[9]);
  row.publicKey = r[10].value_or("");
  return row;
}

}  // namespace

bool reached(std::uint64_t usedBytes, int quotaMb) {
  // A 5 MB quota is reached at 5,000,000 bytes, equality included; a quota below 1 is never
  // reached.
  return quotaMb >= 1 && usedBytes >= static_cast<std::uint64_t>(quotaMb) * kBytesPerMb;
}

// With a 10 MB quota this holds from 8,000,000 bytes up to 9,999,999.
bool near(std::uint64_t usedBytes, int quotaMb) {
  // 80 % of a whole number of MB is a whole number of bytes: no rounding,
  // and no product that could wrap.
  return quotaMb >= 1 && !reached(usedBytes, quotaMb) &&
         usedBytes >= static_cast<std::uint64_t>(quotaMb) * (kBytesPerMb / 5 * 4);
}

void eachQuota(const std::vector<Row>& rows, const QuotaVisit& visit) {
  std::set<std::string> accounts;
  for (const Row& row : rows) {
    // insert().second is true only the first time an account id is seen, so the package quota is
    // visited at that account's first device in the given order.
    if (!row.accountId.empty() && accounts.insert(row.accountId).second)
      visit(row.account, "account", row.accountUsed, row.packageQuotaMb);
    visit(row.name, "device", row.deviceUsed, row.deviceQuotaMb);
  }
}

std::string Row::reason() const {
  // The account is checked first, so a device over both quotas reports "account".
  if (reached(accountUsed, packageQuotaMb)) return "account";
  if (reached(deviceUsed, deviceQuotaMb)) return "device";
  return "";
}

std::vector<Row> rows(store::Db& db) {
  std::vector<Row> out;
  for (const auto& r : db.query(selectRows("")).rows) out.push_back(toRow(r));
  return out;
}

std::optional<Row> rowFor(store::Db& db, const std::string& deviceId) {
  auto r = db.query(selectRows(" WHERE d.id = ?"), {deviceId});
  if (r.rows.empty()) return std::nullopt;
  return toRow(r.rows[0]);
}

std::vector<AccountRow> accountRows(store::Db& db) {
  auto r = db.query("SELECT a.username, COALESCE(p.quota_mb, 0), " + accountUsedSql("a.id") +
                    ", (SELECT COUNT(*) FROM devices d WHERE d.account_id = a.id)"
                    " FROM accounts a LEFT JOIN packages p ON p.id = a.package_id"
                    " ORDER BY a.username");
  std::vector<AccountRow> out;
  out.reserve(r.rows.size());
  for (const auto& row : r.rows)
    out.push_back({row[0].value_or(""), quotaMb(row[1]), store::unsignedField(row[2]),
                   store::signedField(row[3])});
  return out;
}

bool accountOver(store::Db& db, const std::string& accountId) {
  auto r = db.query("SELECT COALESCE(p.quota_mb, 0), " + accountUsedSql("a.id") +
                        " FROM accounts a LEFT JOIN packages p ON p.id = a.package_id"
                        " WHERE a.id = ?",
                    {accountId});
  // An unknown account id gives no row and thus false.
  if (r.rows.empty()) return false;
  return reached(store::unsignedField(r.rows[0][1]), quotaMb(r.rows[0][0]));
}

}  // namespace quorix::quota
