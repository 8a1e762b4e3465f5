/*
 * Implements "notification count", which returns the number of unread notifications in one inbox.
 * notify::checkInbox validates the panel and username before the database is opened. A COUNT(*)
 * over rows with a NULL read_at then gives the number, printed as an "unread" field and an "N
 * unread" line.
 */
#include <fmt/format.h>

#include "cmd/command.h"
#include "cmd/output.h"
#include "notify/notify.h"
#include "store/store.h"

namespace quorix::cmd {

namespace {

void count(const Args& args) {
  notify::checkInbox({args.str("panel"), args.str("username")});
  store::Db db = store::openDb();
  long long unread;
  try {
    // COUNT(*) yields exactly one row. A NULL cell is read as "0" before the conversion.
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

}  // namespace

constexpr Flag kFlags[] = {{"panel", FlagType::String, "admin", "which panel (admin|user)"},
                           {"username", FlagType::String, "", "the inbox's owner"}};

extern constexpr Command kNotificationCount{
    "notification count", "Number of unread notifications (for the badge)", kFlags, count};

}  // namespace quorix::cmd
