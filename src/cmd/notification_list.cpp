/*
 * Implements "notification list". It validates the inbox, deletes read notifications older than 30
 * days, and reads up to 200 notifications newest first, optionally only the unread ones. Each row
 * carries id, type, severity, a read flag and creation time. The link and params are added only
 * when stored, and params only when they parse as a JSON object.
 */
#include <fmt/format.h>

#include "cmd/command.h"
#include "cmd/output.h"
#include "notify/notify.h"
#include "store/store.h"

namespace quorix::cmd {

namespace {

void list(const Args& args) {
  notify::checkInbox({args.str("panel"), args.str("username")});
  store::Db db = store::openDb();
  try {
    // A failed clean-up is ignored, so a listing still works while old rows wait for the next
    // call.
    db.exec(
        "DELETE FROM notifications WHERE read_at IS NOT NULL AND read_at < NOW() - INTERVAL 30 "
        "DAY");
  } catch (const std::exception&) {
    // A clean-up that fails now is done by a later list.
  }
  // Only the fixed unread fragment is spliced into the SQL. The owner values stay bound to
  // placeholders.
  store::Result r = store::queryOrFail(
      db,
      std::string("SELECT id, type, severity, params, link, read_at IS NOT NULL,"
                  " created_at FROM notifications WHERE panel = ? AND username = ?") +
          (args.boolean("unread") ? " AND read_at IS NULL" : "") +
          " ORDER BY created_at DESC, id LIMIT 200",
      {args.str("panel"), args.str("username")});
  std::vector<Row> rows;
  for (const auto& row : r.rows) {
    // Indices follow the SELECT list. row[5] is the read_at IS NOT NULL test, which reads "1" when
    // the row is read.
    Row item = {{"id", row[0].value_or("")},
                {"type", row[1].value_or("")},
                {"severity", row[2].value_or("")},
                {"read", row[5] == "1"},
                {"created_at", store::rfc3339Text(row[6].value_or(""))}};
    if (row[4]) item["link"] = *row[4];
    if (row[3]) {
      auto params = Row::parse(*row[3], nullptr, false);
      if (params.is_object()) item["params"] = params;
    }
    rows.push_back(std::move(item));
  }
  printSuccess("notification", rows, fmt::format("{} notification(s)", rows.size()));
}

}  // namespace

constexpr Flag kFlags[] = {{"panel", FlagType::String, "admin", "which panel (admin|user)"},
                           {"username", FlagType::String, "", "the inbox's owner"},
                           {"unread", FlagType::Bool, "", "only the unread ones"}};

extern constexpr Command kNotificationList{
    "notification list",
    "List an inbox, most recent first (read notifications older than 30 days are dropped)", kFlags,
    list};

}  // namespace quorix::cmd
