/*
 * Renames a device through the devices package with an empty owner. The row puts the new name
 * under "name" and the old one under "previous_name", both as typed, and the message quotes both.
 */
#include "cmd/command.h"
#include "cmd/output.h"
#include "devices/devices.h"
#include "store/store.h"

namespace quorix::cmd {

constexpr Flag kFlags[] = {{"name", FlagType::String, "", "current device name"},
                           {"to", FlagType::String, "", "new device name"}};

extern constexpr Command kDeviceRename{
    "device rename", "Rename a device (its keys and address do not change)", kFlags,
    [](const Args& args) {
      store::Db db = store::openDb();
      devices::rename(db, args.str("name"), args.str("to"), "");
      printSuccess(
          "device",
          std::vector<Row>{Row{{"name", args.str("to")}, {"previous_name", args.str("name")}}},
          "device " + quote(args.str("name")) + " renamed to " + quote(args.str("to")));
    }};

}  // namespace quorix::cmd
