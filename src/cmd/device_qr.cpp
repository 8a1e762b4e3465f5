#include "cmd/command.h"
#include "cmd/output.h"
#include "core/app_error.h"
#include "core/base64.h"
#include "core/qrencode/qrencode.h"
#include "devices/devices.h"
#include "store/store.h"

namespace quorix::cmd {

namespace {

constexpr Flag kFlags[] = {{"name", FlagType::String, "", "device name"}};

// Pixels per module: sharp enough for a phone camera off a screen.
constexpr int kPngScale = 8;

AppError qrError(const std::exception& e) {
  return AppError(code::kSystem, "qr_failed", e.what());
}

}  // namespace

extern constexpr Command kDeviceQr{
    "device qr",
    "Print a device's WireGuard config as a QR code (contains its private key \u2014 admin only)",
    kFlags, [](const Args& args) {
      // Before the configuration is handed out (and audited): without the
      // library there is nothing to show it with.
      try {
        qrencode::load();
      } catch (const std::runtime_error& e) {
        throw qrError(e);
      }
      store::Db db = store::openDb();
      std::string text = devices::configFor(db, args.str("name"), "");
      qrencode::Matrix code;
      try {
        code = qrencode::encode(text);
      } catch (const std::runtime_error& e) {
        throw qrError(e);
      }
      printSuccess("device_qr",
                   std::vector<Row>{Row{{"name", args.str("name")},
                                        {"png", base64Encode(qrencode::png(code, kPngScale))}}},
                   qrencode::terminalLines(code));
    }};

}  // namespace quorix::cmd
