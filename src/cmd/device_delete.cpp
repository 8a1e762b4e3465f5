/*
 * Deletes a device by name, with an empty owner, and echoes back only the name as typed on the
 * command line, not as stored.
 */
#include "cmd/command.h"
#include "cmd/output.h"
#include "devices/devices.h"
#include "store/store.h"

namespace quorix::cmd {

constexpr Flag kFlags[] = {{"name", FlagType::String, "", "device name"}};

extern constexpr Command kDeviceDelete{
    "device delete", "Delete a device and revoke it live", kFlags, [](const Args& args) {
      store::Db db = store::openDb();
      devices::remove(db, args.str("name"), "");
      printSuccess("device", std::vector<Row>{Row{{"name", args.str("name")}}},
                   "device " + quote(args.str("name")) + " deleted");
    }};

}  // namespace quorix::cmd
