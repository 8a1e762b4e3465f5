#include "cmd/command.h"
#include "cmd/db.h"
#include "cmd/device_ops.h"

namespace quorix::cmd {

Command deviceDeleteCommand() {
  return {"device delete",
          "Delete a device and revoke it live",
          {{"name", FlagType::String, "", "device name"}},
          [](const Args& args) {
            store::Db db = openDb();
            deleteDevice(db, args.str("name"), "");
            printSuccess("device", std::vector<Row>{Row{{"name", args.str("name")}}},
                         "device " + quote(args.str("name")) + " deleted");
          }};
}

}  // namespace quorix::cmd
