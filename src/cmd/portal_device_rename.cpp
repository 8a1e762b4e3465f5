/*
 * Implements "portal deviceRename": inside withAccountDB, devices::rename changes the device named
 * --name to --to for the given owner. The output reports the new name along with the previous one.
 */
#include "cmd/command.h"
#include "cmd/customer_account.h"
#include "cmd/output.h"
#include "devices/devices.h"

namespace quorix::cmd {

constexpr Flag kFlags[] = {{"account", FlagType::String, "", "account username"},
                           {"name", FlagType::String, "", "current device name"},
                           {"to", FlagType::String, "", "new device name"}};

extern constexpr Command kPortalDeviceRename{
    "portal deviceRename", "Rename one of the account's own devices", kFlags, [](const Args& args) {
      withAccountDB(args.str("account"), [&](store::Db& db, const std::string& owner) {
        devices::rename(db, args.str("name"), args.str("to"), owner);
        printSuccess(
            "device",
            std::vector<Row>{Row{{"name", args.str("to")}, {"previous_name", args.str("name")}}},
            "device renamed to " + quote(args.str("to")));
      });
    }};

}  // namespace quorix::cmd
