#include "cmd/command.h"
#include "cmd/output.h"
#include "devices/devices.h"
#include "store/store.h"

namespace quorix::cmd {

Command deviceDeleteCommand() {
  return {"device delete",
          "Delete a device and revoke it live",
          {{"name", FlagType::String, "", "device name"}},
          [](const Args& args) {
            store::Db db = store::openDb();
            devices::remove(db, args.str("name"), "");
            printSuccess("device", std::vector<Row>{Row{{"name", args.str("name")}}},
                         "device " + quote(args.str("name")) + " deleted");
          }};
}

}  // namespace quorix::cmd
