/*
 * Implements "notification delete". It hands the inbox owner and the id to
 * notify::deleteNotification and prints the number of rows it reports as changed.
 */
#include "cmd/command.h"
#include "cmd/output.h"
#include "notify/notify.h"

namespace quorix::cmd {

constexpr Flag kFlags[] = {{"panel", FlagType::String, "admin", "which panel (admin|user)"},
                           {"username", FlagType::String, "", "the inbox's owner"},
                           {"id", FlagType::String, "", "notification id"}};

extern constexpr Command kNotificationDelete{
    "notification delete", "Delete one notification", kFlags, [](const Args& args) {
      // Any check of the panel, username and id happens inside notify::deleteNotification.
      unsigned long long n =
          notify::deleteNotification({args.str("panel"), args.str("username")}, args.str("id"));
      printSuccess("notification", std::vector<Row>{Row{{"changed", n}}}, "done");
    }};

}  // namespace quorix::cmd
