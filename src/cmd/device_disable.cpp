/*
 * Disables a device by setting its state to "disable" through the devices package. The row and
 * message repeat the requested state and do not read it back, so they reflect the request once
 * setState returns without throwing.
 */
#include "cmd/command.h"
#include "cmd/output.h"
#include "devices/devices.h"
#include "store/store.h"

namespace quorix::cmd {

constexpr Flag kFlags[] = {{"name", FlagType::String, "", "device name"}};

extern constexpr Command kDeviceDisable{
    "device disable",
    "Disable a device without deleting it \u2014 its tunnel stops working immediately", kFlags,
    [](const Args& args) {
      store::Db db = store::openDb();
      devices::setState(db, args.str("name"), "disable", "");
      printSuccess("device",
                   std::vector<Row>{Row{{"name", args.str("name")}, {"state", "disable"}}},
                   "device " + quote(args.str("name")) + " disabled");
    }};

}  // namespace quorix::cmd
