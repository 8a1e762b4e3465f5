/*
 * Creates a device for the named account through the devices package and prints the row that
 * package returns. The success message takes the allocated address from that returned row, because
 * the flags do not carry it.
 */
#include <fmt/format.h>

#include "cmd/command.h"
#include "cmd/output.h"
#include "devices/devices.h"
#include "store/store.h"

namespace quorix::cmd {

constexpr Flag kFlags[] = {
    {"name", FlagType::String, "", "device name (letters, digits, dash, underscore)"},
    {"account", FlagType::String, "", "username of the account that owns the device"}};

extern constexpr Command kDeviceCreate{
    "device create",
    "Create a device for an account: generate its keys, allocate its address and apply it "
    "live",
    kFlags, [](const Args& args) {
      store::Db db = store::openDb();
      Row row = devices::create(db, args.str("name"), args.str("account"));
      printSuccess("device", std::vector<Row>{row},
                   fmt::format("device {} created with address {}", quote(args.str("name")),
                               row["address"].get<std::string>()));
    }};

}  // namespace quorix::cmd
