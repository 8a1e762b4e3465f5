/*
 * Defines "history sessions": one device's connection sessions, newest first. The handler checks
 * --limit and resolves the device name to its id. It then runs one query through queryOrFail and
 * hands printSuccess both JSON rows with RFC 3339 times and tab-separated text lines.
 * kHistorySessions binds kFlags to it.
 */
#include "cmd/command.h"
#include "cmd/output.h"
#include "devices/devices.h"
#include "store/store.h"

namespace quorix::cmd {

namespace {

// A stored wall-clock time as the text lines write it.
std::string textTime(const std::string& stored) {
  auto t = store::DateTime::parse(stored);
  return t ? t->text() : stored;
}

void sessions(const Args& args) {
  const long long limit = args.integer("limit");
  if (limit < 1 || limit > 1000)
    throw AppError(code::kValidation, "invalid_limit", "--limit must be between 1 and 1000");
  store::Db db = store::openDb();
  const std::string id = devices::find(db, args.str("device"), "").id;
  // Ties on last_seen_at fall back to id, and LIMIT takes the already checked 1..1000 value.
  store::Result r = store::queryOrFail(db,
                                       "SELECT started_at, last_seen_at, endpoint,"
                                       " TIMESTAMPDIFF(SECOND, started_at, last_seen_at)"
                                       " FROM device_sessions WHERE device_id = ?"
                                       " ORDER BY last_seen_at DESC, id DESC LIMIT ?",
                                       {id, limit});
  std::vector<Row> rows;
  std::vector<std::string> lines;
  for (const auto& row : r.rows) {
    auto s = [&](size_t i) { return row[i].value_or(""); };
    // A NULL column reads as empty text, and the duration is the database's TIMESTAMPDIFF in
    // seconds.
    rows.push_back(Row{{"duration_seconds", store::signedField(row[3])},
                       {"endpoint", s(2)},
                       {"last_seen_at", store::rfc3339Text(s(1))},
                       {"started_at", store::rfc3339Text(s(0))}});
    lines.push_back(textTime(s(0)) + "\t" + textTime(s(1)) + "\t" + s(2));
  }
  printSuccess("sessions", rows, lines);
}

}  // namespace

constexpr Flag kFlags[] = {{"device", FlagType::String, "", "device name"},
                           {"limit", FlagType::Int, "100", "number of sessions (1-1000)"}};

extern constexpr Command kHistorySessions{
    "history sessions", "A device's connection sessions, newest first", kFlags, sessions};

}  // namespace quorix::cmd
