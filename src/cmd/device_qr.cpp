/*
 * Prints a device's configuration as a QR code. The devices package renders both forms for the
 * device found by name: the structured row carries the PNG as base64, and the text output prints
 * the terminal rendering line by line.
 */
#include "cmd/command.h"
#include "cmd/output.h"
#include "devices/devices.h"
#include "store/store.h"

namespace quorix::cmd {

namespace {

constexpr Flag kFlags[] = {{"name", FlagType::String, "", "device name"}};

}  // namespace

extern constexpr Command kDeviceQr{
    "device qr",
    "Print a device's WireGuard config as a QR code (contains its private key \u2014 admin only)",
    kFlags, [](const Args& args) {
      store::Db db = store::openDb();
      devices::ConfigQr qr = devices::configQrFor(db, args.str("name"), "");
      printSuccess("device_qr",
                   std::vector<Row>{Row{{"name", args.str("name")}, {"png", qr.pngBase64}}},
                   qr.terminalLines);
    }};

}  // namespace quorix::cmd
