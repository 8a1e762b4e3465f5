// notification list, count, markRead, markAllRead and delete.
#include <fmt/format.h>

#include "cmd/command.h"
#include "cmd/output.h"
#include "store/store.h"

namespace quorix::cmd {

namespace {

// The shared panel and username flags. The panel defaults to "admin".
const std::vector<Flag> kInbox = {{"panel", FlagType::String, "admin", "which panel (admin|user)"},
                                  {"username", FlagType::String, "", "the inbox's owner"}};

// Takes the extra flags by value and returns a fresh vector, so kInbox itself is never changed.
std::vector<Flag> inboxAnd(std::vector<Flag> more) {
  std::vector<Flag> flags = kInbox;
  flags.insert(flags.end(), more.begin(), more.end());
  return flags;
}

// The inbox checks, in order, before the database is opened.
void checkInbox(const Args& args, bool needsId) {
  // Panel is checked first, then username, then id. The first failure decides which error key is
  // reported.
  const std::string& panel = args.str("panel");
  if (panel != "admin" && panel != "user")
    throw AppError(code::kValidation, "invalid_panel", "--panel must be \"admin\" or \"user\"");
  if (args.str("username").empty())
    throw AppError(code::kValidation, "username_required", "--username is required");
  if (needsId && args.str("id").empty())
    throw AppError(code::kValidation, "id_required", "--id is required");
}

void list(const Args& args) {
  checkInbox(args, false);
  store::Db db = store::openDb();
  try {
    // Read notifications older than 30 days are deleted before each list. This keeps the inbox
    // bounded without a separate job.
    db.exec(
        "DELETE FROM notifications WHERE read_at IS NOT NULL AND read_at < NOW() - INTERVAL 30 "
        "DAY");
  } catch (const std::exception&) {
    // A clean-up that fails now is done by a later list.
  }
  store::Result r;
  try {
    // The unread filter is a fixed SQL fragment. Panel and username go only through the ?
    // placeholders.
    r = db.query(std::string("SELECT id, type, severity, params, link, read_at IS NOT NULL,"
                             " created_at FROM notifications WHERE panel = ? AND username = ?") +
                     (args.boolean("unread") ? " AND read_at IS NULL" : "") +
                     " ORDER BY created_at DESC, id LIMIT 200",
                 {args.str("panel"), args.str("username")});
  } catch (const std::exception& e) {
    throw store::dbError("query_failed", e);
  }
  std::vector<Row> rows;
  for (const auto& row : r.rows) {
    // Column indices follow the SELECT: 0 id, 1 type, 2 severity, 3 params, 4 link, 5 the read
    // flag, 6 created_at. Index 5 holds "1" for a read row.
    Row item = {{"id", row[0].value_or("")},
                {"type", row[1].value_or("")},
                {"severity", row[2].value_or("")},
                {"read", row[5] == "1"},
                {"created_at", store::rfc3339Text(row[6].value_or(""))}};
    // The link key is set only when the column is not NULL, so the field is absent rather than
    // empty.
    if (row[4]) item["link"] = *row[4];
    if (row[3]) {
      // Params that are not a JSON object are left out instead of failing the whole list.
      auto params = Row::parse(*row[3], nullptr, false);
      if (params.is_object()) item["params"] = params;
    }
    rows.push_back(std::move(item));
  }
  printSuccess("notification", rows, fmt::format("{} notification(s)", rows.size()));
}

void count(const Args& args) {
  checkInbox(args, false);
  store::Db db = store::openDb();
  long long unread;
  try {
    // COUNT(*) always returns one row, so rows[0][0] exists. A NULL cell falls back to "0" before
    // std::stoll.
    unread = std::stoll(db.query("SELECT COUNT(*) FROM notifications WHERE panel = ? AND"
                                 " username = ? AND read_at IS NULL",
                                 {args.str("panel"), args.str("username")})
                            .rows[0][0]
                            .value_or("0"));
  } catch (const std::exception& e) {
    throw store::dbError("query_failed", e);
  }
  printSuccess("notification", std::vector<Row>{Row{{"unread", unread}}},
               fmt::format("{} unread", unread));
}

// Runs one changing statement on the inbox and prints how many rows it
// changed; `mustChange` refuses zero.
void change(const Args& args, const std::string& sql, bool withId, bool mustChange) {
  checkInbox(args, withId);
  store::Db db = store::openDb();
  // The parameter order matches the placeholders of every statement passed in: panel, username,
  // then the id when withId.
  std::vector<store::Param> params = {args.str("panel"), args.str("username")};
  if (withId) params.push_back(args.str("id"));
  unsigned long long n;
  try {
    // n is the number of affected rows reported by exec.
    n = db.exec(sql, params);
  } catch (const std::exception& e) {
    throw store::dbError("update_failed", e);
  }
  // markRead and delete pass mustChange, so an unknown id is a not-found error. markAllRead does
  // not, so an empty inbox reports changed 0 as success.
  if (mustChange && n == 0)
    throw AppError(code::kNotFound, "notification_not_found", "no matching notification");
  printSuccess("notification", std::vector<Row>{Row{{"changed", n}}}, "done");
}

}  // namespace

Command notificationListCommand() {
  return {"notification list",
          "List an inbox, most recent first (read notifications older than 30 days are dropped)",
          inboxAnd({{"unread", FlagType::Bool, "", "only the unread ones"}}), list};
}

Command notificationCountCommand() {
  return {"notification count", "Number of unread notifications (for the badge)", kInbox, count};
}

Command notificationMarkReadCommand() {
  return {"notification markRead", "Mark one notification as read",
          inboxAnd({{"id", FlagType::String, "", "notification id"}}), [](const Args& a) {
            // Marking an already read notification sets read_at again to NOW().
            change(a,
                   "UPDATE notifications SET read_at = NOW() WHERE panel = ? AND username = ?"
                   " AND id = ?",
                   true, true);
          }};
}

Command notificationMarkAllReadCommand() {
  return {"notification markAllRead", "Mark every unread notification of the inbox as read", kInbox,
          [](const Args& a) {
            change(a,
                   "UPDATE notifications SET read_at = NOW() WHERE panel = ? AND username = ?"
                   " AND read_at IS NULL",
                   false, false);
          }};
}

Command notificationDeleteCommand() {
  return {"notification delete", "Delete one notification",
          inboxAnd({{"id", FlagType::String, "", "notification id"}}), [](const Args& a) {
            change(a, "DELETE FROM notifications WHERE panel = ? AND username = ? AND id = ?", true,
                   true);
          }};
}

}  // namespace quorix::cmd
