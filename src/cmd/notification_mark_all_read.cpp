/*
 * Implements "notification markAllRead". It passes the inbox owner to notify::markAllRead and
 * prints how many notifications changed.
 */
#include "cmd/command.h"
#include "cmd/output.h"
#include "notify/notify.h"

namespace quorix::cmd {

constexpr Flag kFlags[] = {{"panel", FlagType::String, "admin", "which panel (admin|user)"},
                           {"username", FlagType::String, "", "the inbox's owner"}};

extern constexpr Command kNotificationMarkAllRead{
    "notification markAllRead", "Mark every unread notification of the inbox as read", kFlags,
    [](const Args& args) {
      // The count comes from notify::markAllRead. An inbox with nothing unread prints changed 0.
      unsigned long long n = notify::markAllRead({args.str("panel"), args.str("username")});
      printSuccess("notification", std::vector<Row>{Row{{"changed", n}}}, "done");
    }};

}  // namespace quorix::cmd
