/*
 * Implements "portal deviceConfig". withAccountDB passes a database and an owner to the callback,
 * and devices::configFor returns the named device's config text for that owner. The text is
 * printed whole in the row and, split at newlines, as the text output.
 */
#include "cmd/command.h"
#include "cmd/customer_account.h"
#include "cmd/output.h"
#include "core/strings.h"
#include "devices/devices.h"

namespace quorix::cmd {

constexpr Flag kFlags[] = {{"account", FlagType::String, "", "account username"},
                           {"name", FlagType::String, "", "device name"}};

extern constexpr Command kPortalDeviceConfig{
    "portal deviceConfig", "Print the WireGuard config of one of the account's own devices", kFlags,
    [](const Args& args) {
      withAccountDB(args.str("account"), [&](store::Db& db, const std::string& owner) {
        std::string text = devices::configFor(db, args.str("name"), owner);
        // The views point into text, which lives until the callback returns; the vector built
        // below copies them into strings for output.
        std::vector<std::string_view> lines = split(text, '\n');
        printSuccess("device_config",
                     std::vector<Row>{Row{{"name", args.str("name")}, {"config", text}}},
                     std::vector<std::string>(lines.begin(), lines.end()));
      });
    }};

}  // namespace quorix::cmd
