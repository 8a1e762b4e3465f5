/*
 * Prints a device's configuration for the device found by name. The whole text goes into the
 * structured row, and the text output gets it split on newlines, one printed line each.
 */
#include "cmd/command.h"
#include "cmd/output.h"
#include "core/strings.h"
#include "devices/devices.h"
#include "store/store.h"

namespace quorix::cmd {

constexpr Flag kFlags[] = {{"name", FlagType::String, "", "device name"}};

extern constexpr Command kDeviceConfig{
    "device config",
    "Print a device's WireGuard config (contains its private key \u2014 admin only)", kFlags,
    [](const Args& args) {
      store::Db db = store::openDb();
      // The empty last argument is the administrator's scope, as in the other admin device
      // commands here.
      std::string text = devices::configFor(db, args.str("name"), "");
      std::vector<std::string_view> lines = split(text, '\n');
      // The views in lines point into text, so they are copied into strings while text is still
      // alive.
      printSuccess("device_config",
                   std::vector<Row>{Row{{"name", args.str("name")}, {"config", text}}},
                   // The configuration is a document of lines.
                   std::vector<std::string>(lines.begin(), lines.end()));
    }};

}  // namespace quorix::cmd
