/*
 * Implements `webhook list`. One query reads every webhook, ordered by creation time and then by
 * name. Each row becomes a record whose stored event-type JSON is parsed. A summary line gives the
 * count and the known event types. Header names are listed, but header values are never selected.
 */
#include <fmt/format.h>

#include "cmd/command.h"
#include "cmd/output.h"
#include "notify/notify.h"
#include "store/store.h"

namespace quorix::cmd {

namespace {

void run(const Args&) {
  store::Db db = store::openDb();
  store::Result r;
  try {
    // Never a header value.
    r = db.query(
        "SELECT id, IFNULL(email, ''), event_types, IFNULL(header1_key, ''),"
        " IFNULL(header2_key, ''), http_method, name, IFNULL(url, ''), state, created_at"
        " FROM webhooks ORDER BY created_at, name");
  } catch (const std::exception& e) {
    throw store::dbError("query_failed", e);
  }
  std::vector<Row> rows;
  for (const auto& row : r.rows) {
    // Reads column i, turning SQL NULL into an empty string; the nullable columns are already
    // mapped with IFNULL in the query.
    auto s = [&](size_t i) { return row[i].value_or(""); };
    rows.push_back(Row{{"id", s(0)},
                       {"email", s(1)},
                       {"event_types", nlohmann::json::parse(s(2), nullptr, false, true)},
                       {"header1_key", s(3)},
                       {"header2_key", s(4)},
                       {"http_method", s(5)},
                       {"name", s(6)},
                       {"url", s(7)},
                       {"state", s(8)},
                       {"created_at", store::rfc3339Text(s(9))}});
    // Parsing without exceptions gives a discarded value for malformed stored JSON. That value is
    // replaced by null, so one bad row lists as null instead of failing the whole listing.
    if (rows.back()["event_types"].is_discarded()) rows.back()["event_types"] = nullptr;
  }
  std::string types;
  for (const std::string& t : notify::allTypes()) types += (types.empty() ? "" : " ") + t;
  printSuccess("webhook", rows,
               fmt::format("{} webhook(s); event types: [{}]", rows.size(), types));
}

}  // namespace

extern constexpr Command kWebhookList{
    "webhook list", "List the destinations (never a header value)", {}, run};

}  // namespace quorix::cmd
