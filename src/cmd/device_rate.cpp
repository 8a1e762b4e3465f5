/*
 * Sets a device's own download and upload speed in kbit/s. Only the flags present on the command
 * line are written, each to its own column by the device's id. After the writes, the network
 * package applies rates from the database and an audit entry records both values.
 */
#include <fmt/format.h>

#include "audit/audit.h"
#include "cmd/command.h"
#include "cmd/output.h"
#include "devices/devices.h"
#include "network/network.h"
#include "store/store.h"

namespace quorix::cmd {

namespace {

void run(const Args& args) {
  store::Db db = store::openDb();
  // given() separates a typed flag from its default, because both defaults are 0 and 0 itself
  // means unlimited.
  bool down = args.given("down-kbps"), up = args.given("up-kbps");
  if (!down && !up)
    throw AppError(code::kValidation, "rate_required", "give --down-kbps and/or --up-kbps");
  long long d = args.integer("down-kbps"), u = args.integer("up-kbps");
  // Both values are checked even when one flag is absent. The absent one holds its default 0,
  // which is in range.
  for (long long v : {d, u})
    if (v < -1 || v > 10000000)
      throw AppError(code::kValidation, "invalid_rate",
                     "speeds are in kbit/s: 0 = unlimited, -1 = follow the package, up to "
                     "10000000");
  devices::Ref dev = devices::find(db, args.str("name"), "");
  auto store = [&](const char* column, long long v) {
    // After the range check any negative value is -1: --down-kbps=-1 stores NULL (follow the
    // package), and --down-kbps=0 stores 0.
    store::Param value = v < 0 ? store::Param(nullptr) : store::Param(v);
    try {
      // The column name is spliced into the SQL text, so it comes only from the two literals
      // below. The value and the id are bound parameters.
      db.exec(std::string("UPDATE devices SET ") + column + " = ? WHERE id = ?", {value, dev.id});
    } catch (const std::exception& e) {
      throw store::dbError("update_failed", e);
    }
  };
  if (down) store("down_kbps", d);
  if (up) store("up_kbps", u);
  network::applyRates(db);
  // The detail shows both numbers, including the default 0 of a flag that was not given.
  audit::record(db, "device.rate", dev.name, fmt::format("down={} up={}", d, u));
  printSuccess("device", std::vector<Row>{Row{{"name", args.str("name")}}},
               "device " + quote(args.str("name")) + " speed updated");
}

}  // namespace

constexpr Flag kFlags[] = {
    {"name", FlagType::String, "", "device name"},
    {"down-kbps", FlagType::Int, "0", "download speed (0 = unlimited, -1 = package)"},
    {"up-kbps", FlagType::Int, "0", "upload speed (0 = unlimited, -1 = package)"}};

extern constexpr Command kDeviceRate{
    "device rate",
    "Set a device's own speed in kbit/s: 0 = unlimited, -1 = follow the account's package; "
    "only the flags you give change",
    kFlags, run};

}  // namespace quorix::cmd
