/*
 * Re-enables a device by setting its state to "enable" through the devices package. The printed
 * state is the requested word, echoed once setState has returned without throwing.
 */
#include "cmd/command.h"
#include "cmd/output.h"
#include "devices/devices.h"
#include "store/store.h"

namespace quorix::cmd {

constexpr Flag kFlags[] = {{"name", FlagType::String, "", "device name"}};

extern constexpr Command kDeviceEnable{
    "device enable", "Re-enable a disabled device", kFlags, [](const Args& args) {
      store::Db db = store::openDb();
      devices::setState(db, args.str("name"), "enable", "");
      printSuccess("device", std::vector<Row>{Row{{"name", args.str("name")}, {"state", "enable"}}},
                   "device " + quote(args.str("name")) + " enabled");
    }};

}  // namespace quorix::cmd
