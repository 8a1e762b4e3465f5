/*
 * Implements "portal deviceDelete": inside withAccountDB, devices::remove deletes the named device
 * for the given owner, and only the name is echoed since there is no row left to show.
 */
#include "cmd/command.h"
#include "cmd/customer_account.h"
#include "cmd/output.h"
#include "devices/devices.h"

namespace quorix::cmd {

constexpr Flag kFlags[] = {{"account", FlagType::String, "", "account username"},
                           {"name", FlagType::String, "", "device name"}};

extern constexpr Command kPortalDeviceDelete{
    "portal deviceDelete", "Delete one of the account's own devices", kFlags, [](const Args& args) {
      withAccountDB(args.str("account"), [&](store::Db& db, const std::string& owner) {
        devices::remove(db, args.str("name"), owner);
        printSuccess("device", std::vector<Row>{Row{{"name", args.str("name")}}},
                     "device " + quote(args.str("name")) + " deleted");
      });
    }};

}  // namespace quorix::cmd
