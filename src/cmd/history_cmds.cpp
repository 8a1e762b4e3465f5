// history sessions, traffic and prune.
#include <fmt/format.h>

#include "cmd/command.h"
#include "cmd/output.h"
#include "devices/devices.h"
#include "store/store.h"
#include "wireguard/wireguard.h"

namespace quorix::cmd {

namespace {

// A stored wall-clock time as the text lines write it.
std::string textTime(const std::string& stored) {
  // Text that does not parse as a DateTime is shown unchanged instead of failing the command.
  auto t = store::DateTime::parse(stored);
  return t ? t->text() : stored;
}

void sessions(const Args& args) {
  const long long limit = args.integer("limit");
  // Checked before the database is opened, so a bad --limit fails without a connection.
  if (limit < 1 || limit > 1000)
    throw AppError(code::kValidation, "invalid_limit", "--limit must be between 1 and 1000");
  store::Db db = store::openDb();
  const std::string id = devices::find(db, args.str("device"), "").id;
  store::Result r;
  try {
    // Ties on last_seen_at are broken by id so paging order stays stable. The fourth column is the
    // session length in seconds, computed by the database.
    r = db.query(
        "SELECT started_at, last_seen_at, endpoint,"
        " TIMESTAMPDIFF(SECOND, started_at, last_seen_at)"
        " FROM device_sessions WHERE device_id = ?"
        " ORDER BY last_seen_at DESC, id DESC LIMIT ?",
        {id, limit});
  } catch (const std::exception& e) {
    throw store::dbError("query_failed", e);
  }
  std::vector<Row> rows;
  std::string text;
  for (const auto& row : r.rows) {
    // A NULL column reads as empty text.
    auto s = [&](size_t i) { return row[i].value_or(""); };
    // JSON rows carry RFC 3339 times, and text lines carry the DateTime text form of the same
    // stored columns.
    rows.push_back(Row{{"duration_seconds", store::signedField(row[3])},
                       {"endpoint", s(2)},
                       {"last_seen_at", store::rfc3339Text(s(1))},
                       {"started_at", store::rfc3339Text(s(0))}});
    // Lines are joined by '\n' with none after the last, so no rows give empty text.
    if (!text.empty()) text += '\n';
    text += textTime(s(0)) + "\t" + textTime(s(1)) + "\t" + s(2);
  }
  printSuccess("sessions", rows, text);
}

void traffic(const Args& args) {
  const long long days = args.integer("days");
  if (days < 1 || days > 366)
    throw AppError(code::kValidation, "invalid_days", "--days must be between 1 and 366");
  store::Db db = store::openDb();
  const std::string id = devices::find(db, args.str("device"), "").id;
  store::Result r;
  try {
    // The bound days-1 plus the upper limit of tomorrow cover today and days-1 earlier days. E.g.
    // --days=1 is today alone, and --days=30 is today and the 29 days before it.
    r = db.query(
        "SELECT DATE_FORMAT(bucket, '%Y-%m-%d') AS day, CAST(SUM(tx) AS UNSIGNED),"
        " CAST(SUM(rx) AS UNSIGNED) FROM device_traffic"
        " WHERE device_id = ? AND bucket >= CURDATE() - INTERVAL ? DAY"
        " AND bucket < CURDATE() + INTERVAL 1 DAY"
        " GROUP BY day ORDER BY day DESC",
        {id, days - 1});
  } catch (const std::exception& e) {
    throw store::dbError("query_failed", e);
  }
  std::vector<Row> rows;
  std::string text;
  for (const auto& row : r.rows) {
    auto n = [&](size_t i) { return store::unsignedField(row[i]); };
    const std::string day = row[0].value_or("");
    // download_bytes sums tx and upload_bytes sums rx, as the command's help defines rx and tx
    // from the device's side.
    rows.push_back(Row{{"day", day}, {"download_bytes", n(1)}, {"upload_bytes", n(2)}});
    if (!text.empty()) text += '\n';
    // The text shows upload (↑, rx) before download (↓, tx).
    text += fmt::format("{}\t\u2191{}\t\u2193{}", day, n(2), n(1));
  }
  printSuccess("traffic", rows, text);
}

void prune(const Args& args) {
  const long long days = args.integer("days");
  if (days < wireguard::kMinHistoryDays)
    throw AppError(code::kValidation, "invalid_days",
                   fmt::format("--days must be at least {}: the history is not meant to forget "
                               "recent activity",
                               wireguard::kMinHistoryDays));
  store::Db db = store::openDb();
  unsigned long long deleted;
  try {
    // days is capped at 2^30 before narrowing to int, e.g. --days=5000000000 becomes 1073741824,
    // so the cast cannot overflow.
    deleted = wireguard::pruneHistory(db, static_cast<int>(std::min<long long>(days, 1 << 30)));
  } catch (const std::exception& e) {
    throw store::dbError("delete_failed", e);
  }
  printSuccess("history", std::vector<Row>{Row{{"deleted", deleted}}},
               fmt::format("{} rows deleted", deleted));
}

}  // namespace

// Each command is its name, help, flags (name, type, default, help) and handler.
Command historySessionsCommand() {
  return {"history sessions",
          "A device's connection sessions, newest first",
          {{"device", FlagType::String, "", "device name"},
           {"limit", FlagType::Int, "100", "number of sessions (1-1000)"}},
          sessions};
}

Command historyTrafficCommand() {
  return {"history traffic",
          "A device's traffic per day over the last --days: rx = sent by the device, tx = "
          "received by the device",
          {{"device", FlagType::String, "", "device name"},
           {"days", FlagType::Int, "30", "number of days (1-366)"}},
          traffic};
}

Command historyPruneCommand() {
  return {"history prune",
          "Delete device sessions and traffic older than --days (run daily by cron)",
          {{"days", FlagType::Int, "365", "keep this many days (minimum 30)"}},
          prune};
}

}  // namespace quorix::cmd
