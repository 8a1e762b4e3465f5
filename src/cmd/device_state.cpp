// device enable and device disable.
#include "cmd/command.h"
#include "cmd/output.h"
#include "devices/devices.h"
#include "store/store.h"

namespace quorix::cmd {

namespace {

// Shared body of both commands. state is "enable" or "disable"; it is passed to the devices
// package as given and echoed back.
void run(const Args& args, const std::string& state) {
  store::Db db = store::openDb();
  devices::setState(db, args.str("name"), state, "");
  // Appending "d" to the state word yields "disabled" or "enabled".
  printSuccess("device", std::vector<Row>{Row{{"name", args.str("name")}, {"state", state}}},
               "device " + quote(args.str("name")) + " " + state + "d");
}

}  // namespace

// Builds the command at run time rather than as a constant, binding the "disable" state into the
// handler lambda.
Command deviceDisableCommand() {
  return {"device disable",
          "Disable a device without deleting it \u2014 its tunnel stops working immediately",
          {{"name", FlagType::String, "", "device name"}},
          [](const Args& args) { run(args, "disable"); }};
}

// Same shape as deviceDisableCommand, bound to "enable".
Command deviceEnableCommand() {
  return {"device enable",
          "Re-enable a disabled device",
          {{"name", FlagType::String, "", "device name"}},
          [](const Args& args) { run(args, "enable"); }};
}

}  // namespace quorix::cmd
