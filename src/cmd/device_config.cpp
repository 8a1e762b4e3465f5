#include "cmd/command.h"
#include "cmd/output.h"
#include "devices/devices.h"
#include "store/store.h"

namespace quorix::cmd {

Command deviceConfigCommand() {
  return {"device config",
          "Print a device's WireGuard config (contains its private key \u2014 admin only)",
          {{"name", FlagType::String, "", "device name"}},
          [](const Args& args) {
            store::Db db = store::openDb();
            std::string text = devices::configFor(db, args.str("name"), "");
            printSuccess("device_config",
                         std::vector<Row>{Row{{"name", args.str("name")}, {"config", text}}}, text);
          }};
}

}  // namespace quorix::cmd
