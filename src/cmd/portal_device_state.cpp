/*
 * Implements "portal deviceState". It checks that --state is exactly "enable" or "disable", then
 * calls devices::setState for the named device and the owner passed by withAccountDB. It prints
 * the name and the requested state.
 */
#include <fmt/format.h>

#include "cmd/command.h"
#include "cmd/customer_account.h"
#include "cmd/output.h"
#include "devices/devices.h"

namespace quorix::cmd {

namespace {

void run(const Args& args) {
  const std::string& state = args.str("state");
  // The check runs before withAccountDB, so any other value, such as "Enable", is rejected before
  // the account is looked up.
  if (state != "enable" && state != "disable")
    throw AppError(code::kValidation, "invalid_state", "--state must be \"enable\" or \"disable\"");
  withAccountDB(args.str("account"), [&](store::Db& db, const std::string& owner) {
    devices::setState(db, args.str("name"), state, owner);
    printSuccess("device", std::vector<Row>{Row{{"name", args.str("name")}, {"state", state}}},
                 fmt::format("device {}: {}", quote(args.str("name")), state));
  });
}

}  // namespace

constexpr Flag kFlags[] = {{"account", FlagType::String, "", "account username"},
                           {"name", FlagType::String, "", "device name"},
                           {"state", FlagType::String, "", "\"enable\" or \"disable\""}};

extern constexpr Command kPortalDeviceState{
    "portal deviceState",
    "Disable or re-enable one of the account's own devices (not one the administrator "
    "disabled)",
    kFlags, run};

}  // namespace quorix::cmd
