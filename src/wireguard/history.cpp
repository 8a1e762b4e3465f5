/*
 * Records tunnel traffic and connection sessions from the live peer status, and prunes old
 * history. collectHistory reads every device with its latest session under row locks. For each
 * live peer it compares the byte counters with the stored baselines through trafficSince, and the
 * handshake with the session through sessionStep. It gathers the writes into Batch values, issues
 * each kind as one statement and then commits. pruneHistory deletes sessions, hourly traffic and
 * monthly usage older than a given number of days.
 */
#include <fmt/format.h>

#include <map>
#include <stdexcept>

#include "core/strings.h"
#include "wireguard/wireguard.h"

namespace quorix::wireguard {

namespace {

// Counters go to the database as unsigned numbers, whatever uint64_t is.
unsigned long long u64(uint64_t n) {
  return n;
}

// Builds "(…), (…)" value lists or "SELECT … UNION ALL SELECT …" tables with
// their parameters, so each kind of write is one statement for all devices.
struct Batch {
  std::string sql;
  std::vector<store::Param> params;
  // Emptiness is judged by the parameters, so an add that passes no values leaves the batch empty.
  bool empty() const { return params.empty(); }
  // The first add writes `first` and each later one writes `next`, so the caller supplies the
  // separator or the UNION ALL.
  void add(std::string_view first, std::string_view next, std::vector<store::Param> values) {
    sql += sql.empty() ? first : next;
    for (auto& v : values) params.push_back(std::move(v));
  }
};

// One device as a collection sees it, with its latest session.
struct Tracked {
  // lastRx and lastTx are the counters stored at the previous collection; latest stays empty for a
  // device without a session.
  std::string id, key, account;
  uint64_t lastRx = 0, lastTx = 0;
  std::optional<Session> latest;
};

}  // namespace

Traffic trafficSince(uint64_t lastRx, uint64_t lastTx, uint64_t rx, uint64_t tx) {
  // A counter below its baseline is taken as restarted from zero, so the whole current value
  // counts: last 1000, now 300 gives 300; last 300, now 1000 gives 700.
  return {rx >= lastRx ? rx - lastRx : rx, tx >= lastTx ? tx - lastTx : tx};
}

SessionStep sessionStep(const std::optional<Session>& latest, int64_t handshake,
                        std::string_view endpoint) {
  if (!latest) return SessionStep::Start;
  // A handshake no newer than the session's last sighting changes nothing, so repeated runs do not
  // extend a session.
  if (latest->lastSeen >= handshake) return SessionStep::None;
  // A silence longer than kSessionGap, or a change between two known endpoints, begins a new
  // session; an endpoint that is unknown on either side does not.
  if (handshake - latest->lastSeen > kSessionGap) return SessionStep::Start;
  if (!endpoint.empty() && !latest->endpoint.empty() && endpoint != latest->endpoint)
    return SessionStep::Start;
  return SessionStep::Extend;
}

int collectHistory(store::Db& db) {
  return collectHistory(db, ops().status());
}

int collectHistory(store::Db& db, const LiveStatus& live) {
  if (!live.up) return 0;
  store::Transaction tx(db);
  // The rows are locked until the commit: a device deleted meanwhile waits
  // instead of failing the run with a missing parent row. The hour and the
  // month are read once, so all of a run's bytes land in the same ones.
  auto r = db.query(
      "SELECT d.id, d.public_key, IFNULL(d.account_id, ''), d.last_rx, d.last_tx, s.id,"
      " UNIX_TIMESTAMP(s.last_seen_at), s.endpoint,"
      " DATE_FORMAT(NOW(), '%Y-%m-%d %H:00:00'), DATE_FORMAT(NOW(), '%Y-%m-01')"
      " FROM devices d LEFT JOIN device_sessions s ON s.id = ("
      "SELECT l.id FROM device_sessions l WHERE l.device_id = d.id"
      " ORDER BY l.last_seen_at DESC, l.id DESC LIMIT 1)"
      " ORDER BY d.id FOR UPDATE");
  // With no devices it returns before writing anything or committing.
  if (r.rows.empty()) return 0;
  const std::string bucket = r.rows[0][8].value_or(""), month = r.rows[0][9].value_or("");

  Batch traffic, baselines, started, extended;
  std::map<std::string, uint64_t> usage;
  int sessions = 0;
  for (const auto& row : r.rows) {
    Tracked d{row[0].value_or(""),          row[1].value_or(""),          row[2].value_or(""),
              store::unsignedField(row[3]), store::unsignedField(row[4]), std::nullopt};
    auto peer = live.peers.find(d.key);
    // Devices the interface does not report are left untouched, their baselines included.
    if (peer == live.peers.end()) continue;
    // row[5] is NULL when the device has no session yet, which leaves latest empty.
    if (row[5])
      d.latest = Session{store::unsignedField(row[5]),
                         static_cast<int64_t>(store::unsignedField(row[6])), row[7].value_or("")};
    const PeerStatus& p = peer->second;

    // Unchanged counters write nothing. When they differ, the baseline moves even if the delta is
    // zero, as when rx falls to 0 while tx stays the same.
    if (p.rxBytes != d.lastRx || p.txBytes != d.lastTx) {
      Traffic t = trafficSince(d.lastRx, d.lastTx, p.rxBytes, p.txBytes);
      if (t.rx > 0 || t.tx > 0)
        traffic.add("(?, ?, ?, ?)", ", (?, ?, ?, ?)", {d.id, bucket, u64(t.rx), u64(t.tx)});
      // Usage counts only devices linked to an account, and it is summed per account over the
      // whole run.
      if (t.rx + t.tx > 0 && !d.account.empty()) usage[d.account] += t.rx + t.tx;
      baselines.add("SELECT ? AS id, ? AS rx, ? AS tx", " UNION ALL SELECT ?, ?, ?",
                    {d.id, u64(p.rxBytes), u64(p.txBytes)});
    }
    // A peer that has never had a handshake starts or extends no session.
    if (p.latestHandshake > 0) {
      switch (sessionStep(d.latest, p.latestHandshake, p.endpoint)) {
        case SessionStep::Start:
          // A new session starts and ends at the handshake time; only these count toward the
          // result.
          started.add(
              "(?, FROM_UNIXTIME(?), FROM_UNIXTIME(?), ?)",
              ", (?, FROM_UNIXTIME(?), FROM_UNIXTIME(?), ?)",
              {d.id, (long long)p.latestHandshake, (long long)p.latestHandshake, p.endpoint});
          sessions++;
          break;
        case SessionStep::Extend:
          // Extending moves the latest session's last_seen_at up to the new handshake.
          extended.add("SELECT ? AS id, ? AS t", " UNION ALL SELECT ?, ?",
                       {d.latest->id, (long long)p.latestHandshake});
          break;
        case SessionStep::None:
          break;
      }
    }
  }

  // Bytes for a device and hour that already has a row are added to it through ON DUPLICATE KEY.
  if (!traffic.empty())
    db.exec("INSERT INTO device_traffic (device_id, bucket, rx, tx) VALUES " + traffic.sql +
                " ON DUPLICATE KEY UPDATE rx = rx + VALUES(rx), tx = tx + VALUES(tx)",
            traffic.params);
  // Monthly usage accumulates per account in the same way.
  if (!usage.empty()) {
    Batch u;
    for (const auto& [account, bytes] : usage)
      u.add("(?, ?, ?)", ", (?, ?, ?)", {account, month, u64(bytes)});
    db.exec("INSERT INTO account_usage (account_id, month, bytes) VALUES " + u.sql +
                " ON DUPLICATE KEY UPDATE bytes = bytes + VALUES(bytes)",
            u.params);
  }
  // Baselines are written in the same transaction as the traffic measured against them, so the two
  // commit together.
  if (!baselines.empty())
    db.exec("UPDATE devices d JOIN (" + baselines.sql +
                ") v ON d.id = v.id SET d.last_rx = v.rx, d.last_tx = v.tx",
            baselines.params);
  if (!started.empty())
    db.exec("INSERT INTO device_sessions (device_id, started_at, last_seen_at, endpoint) VALUES " +
                started.sql,
            started.params);
  if (!extended.empty())
    db.exec("UPDATE device_sessions s JOIN (" + extended.sql +
                ") v ON s.id = v.id SET s.last_seen_at = FROM_UNIXTIME(v.t)",
            extended.params);
  tx.commit();
  // Returns the number of sessions started, not the number of devices seen.
  return sessions;
}

unsigned long long pruneHistory(store::Db& db, int days) {
  // Fewer than kMinHistoryDays is refused before anything is deleted.
  if (days < kMinHistoryDays)
    throw std::invalid_argument(fmt::format("days must be at least {}", kMinHistoryDays));
  const long long d = days;
  unsigned long long total = 0;
  // Each table is pruned by its own statement, and the result sums the rows each one reports.
  total += db.exec("DELETE FROM device_sessions WHERE last_seen_at < NOW() - INTERVAL ? DAY", {d});
  total += db.exec("DELETE FROM device_traffic WHERE bucket < NOW() - INTERVAL ? DAY", {d});
  // Usage rows are kept by month: a row goes only when its month begins before the month holding
  // the cutoff, so the cutoff's own month stays.
  total += db.exec(
      "DELETE FROM account_usage"
      " WHERE month < DATE_FORMAT(NOW() - INTERVAL ? DAY, '%Y-%m-01')",
      {d});
  return total;
}

}  // namespace quorix::wireguard
