/*
 * Implements "portal deviceCreate": inside withAccountDB, devices::create makes the named device
 * for the owner the callback receives, and its returned row is printed unchanged.
 */
#include "cmd/command.h"
#include "cmd/customer_account.h"
#include "cmd/output.h"
#include "devices/devices.h"

namespace quorix::cmd {

constexpr Flag kFlags[] = {{"account", FlagType::String, "", "account username"},
                           {"name", FlagType::String, "", "device name"}};

extern constexpr Command kPortalDeviceCreate{
    "portal deviceCreate", "Create a device for the account", kFlags, [](const Args& args) {
      withAccountDB(args.str("account"), [&](store::Db& db, const std::string& owner) {
        Row row = devices::create(db, args.str("name"), owner);
        printSuccess("device", std::vector<Row>{row},
                     "device " + quote(args.str("name")) + " created");
      });
    }};

}  // namespace quorix::cmd
