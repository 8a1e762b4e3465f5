/*
 * Implements "portal deviceQr": inside withAccountDB, devices::configQrFor returns one result with
 * two forms. The base64 PNG goes into the structured row, and the terminal lines become the text
 * output.
 */
#include "cmd/command.h"
#include "cmd/customer_account.h"
#include "cmd/output.h"
#include "devices/devices.h"

namespace quorix::cmd {

constexpr Flag kFlags[] = {{"account", FlagType::String, "", "account username"},
                           {"name", FlagType::String, "", "device name"}};

extern constexpr Command kPortalDeviceQr{
    "portal deviceQr",
    "Print the WireGuard config of one of the account's own devices as a QR code (a PNG, base64)",
    kFlags, [](const Args& args) {
      withAccountDB(args.str("account"), [&](store::Db& db, const std::string& owner) {
        devices::ConfigQr qr = devices::configQrFor(db, args.str("name"), owner);
        printSuccess("device_qr",
                     std::vector<Row>{Row{{"name", args.str("name")}, {"png", qr.pngBase64}}},
                     qr.terminalLines);
      });
    }};

}  // namespace quorix::cmd
