#include "core/base64.h"
#include "core/qrencode/qrencode.h"
#include "devices/devices.h"

namespace quorix::devices {

namespace {

// Pixels per module: sharp enough for a phone camera off a screen.
constexpr int kPngScale = 8;

AppError qrError(const std::exception& e) {
  return AppError(code::kSystem, "qr_failed", e.what());
}

}  // namespace

ConfigQr configQrFor(store::Db& db, const std::string& name, const std::string& owner) {
  try {
    qrencode::load();
  } catch (const std::runtime_error& e) {
    throw qrError(e);
  }
  std::string text = configFor(db, name, owner);
  qrencode::Matrix code;
  try {
    code = qrencode::encode(text);
  } catch (const std::runtime_error& e) {
    throw qrError(e);
  }
  return {base64Encode(qrencode::png(code, kPngScale)), qrencode::terminalLines(code)};
}

}  // namespace quorix::devices
