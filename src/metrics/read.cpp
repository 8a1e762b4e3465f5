/*
 * Gathers one Snapshot from wg0, the database, the local backups and fail2ban. Each reading other
 * than the live status goes through take(), which turns an exception into that reading's failure
 * text. A single database connection serves all five database readings, and if it cannot be opened
 * each of them gets that same failure text.
 */
#include <algorithm>

#include "dbbackup/dbbackup.h"
#include "fail2ban/fail2ban.h"
#include "metrics/metrics.h"
#include "quota/quota.h"
#include "store/store.h"

namespace quorix::metrics {

namespace {

// Fills a reading, keeping the failure's text instead of throwing it.
template <class T, class Fn>
void take(Reading<T>& reading, Fn fn) {
  // Only exceptions derived from std::exception are caught; when fn throws, value keeps its
  // default.
  try {
    reading.value = fn();
  } catch (const std::exception& e) {
    reading.failure = e.what();
  }
}

std::optional<std::uint64_t> bytes(int quotaMb) {
  // A quota below 1 MB counts as none. The cast comes before the multiplication, so the product is
  // taken in at least 64 bits.
  if (quotaMb < 1) return std::nullopt;
  return static_cast<std::uint64_t>(quotaMb) * quota::kBytesPerMb;
}

std::vector<Device> devices(store::Db& db) {
  std::vector<Device> out;
  for (const quota::Row& r : quota::rows(db)) {
    Device d{r.name, r.account, r.publicKey, r.disabledBy, r.state == "enable", r.deviceUsed, {}};
    std::optional<std::uint64_t> own = bytes(r.deviceQuotaMb), shared = bytes(r.packageQuotaMb);
    // Both present gives the smaller, one present gives that one, neither gives none: own 500 MB
    // and shared 200 MB give 200 MB, and no own quota with shared 200 MB also gives 200 MB.
    d.quotaBytes = own && shared ? std::min(*own, *shared) : own ? own : shared;
    out.push_back(std::move(d));
  }
  return out;
}

std::vector<Account> accounts(store::Db& db) {
  std::vector<Account> out;
  for (const quota::AccountRow& a : quota::accountRows(db))
    out.push_back({a.username, a.used, bytes(a.packageQuotaMb), a.devices});
  return out;
}

std::vector<Count> counts(store::Db& db, const char* sql) {
  std::vector<Count> out;
  for (const auto& row : db.query(sql).rows)
    out.push_back({row[0].value_or(""), store::signedField(row[1])});
  return out;
}

// Every status, those without deliveries at 0: a status that empties keeps
// its series.
std::vector<Count> deliveries(store::Db& db) {
  std::vector<Count> out{{"pending", 0}, {"delivered", 0}, {"failed", 0}};
  // Statuses outside the three listed are ignored, and a status the query does not return stays at
  // 0.
  for (const Count& c :
       counts(db, "SELECT status, COUNT(*) FROM webhook_deliveries GROUP BY status"))
    for (Count& o : out)
      if (o.name == c.name) o.value = c.value;
  return out;
}

std::vector<Inbox> inboxes(store::Db& db) {
  std::vector<Inbox> out;
  // SUM(read_at IS NULL) counts the rows not yet read in each panel and username pair.
  for (const auto& row : db.query("SELECT panel, username, CAST(SUM(read_at IS NULL) AS UNSIGNED)"
                                  " FROM notifications GROUP BY panel, username"
                                  " ORDER BY panel, username")
                             .rows)
    out.push_back({row[0].value_or(""), row[1].value_or(""), store::signedField(row[2])});
  return out;
}

void fromDatabase(Snapshot& s) {
  std::optional<store::Db> db;
  std::string failure;
  try {
    db.emplace(store::open());
  } catch (const std::exception& e) {
    failure = e.what();
  }
  // Runs fn on the shared connection under take(), or copies the failure from opening the
  // connection.
  auto from = [&](auto& reading, auto fn) {
    if (db)
      take(reading, [&] { return fn(*db); });
    else
      reading.failure = failure;
  };
  from(s.devices, devices);
  from(s.accounts, accounts);
  from(s.packages, [](store::Db& db) {
    return counts(db,
                  "SELECT p.name, COUNT(a.id) FROM packages p"
                  " LEFT JOIN accounts a ON a.package_id = p.id GROUP BY p.id, p.name"
                  " ORDER BY p.name");
  });
  from(s.deliveries, deliveries);
  from(s.inboxes, inboxes);
}

}  // namespace

Snapshot read() {
  Snapshot s;
  s.live = wireguard::ops().status();
  fromDatabase(s);
  // An empty list gives no value and no failure, and render then writes nothing for backups.
  take(s.newestBackup, []() -> std::optional<Backup> {
    std::vector<dbbackup::Backup> all = dbbackup::list();  // newest first
    if (all.empty()) return std::nullopt;
    return Backup{all.front().created, all.front().size};
  });
  take(s.jails, [] {
    std::vector<Count> out;
    for (const fail2ban::JailBans& j : fail2ban::bannedCounts()) out.push_back({j.jail, j.banned});
    return out;
  });
  return s;
}

}  // namespace quorix::metrics
