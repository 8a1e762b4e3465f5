#include "audit/audit.h"
#include "cmd/command.h"
#include "cmd/output.h"
#include "core/app_error.h"
#include "store/store.h"
#include "systemclock/systemclock.h"

namespace quorix::cmd {

namespace {

void run(const Args& args) {
  const std::string& enabled = args.str("enabled");
  if (enabled != "true" && enabled != "false")
    throw AppError(code::kValidation, "enabled_required",
                   "--enabled is required and must be \"true\" or \"false\"");
  systemclock::setNtp(enabled == "true");
  // What the system reports, which is not always what was asked for: a
  // synchronisation service that cannot run reads off.
  systemclock::Status s = systemclock::getOnceNtpIs(enabled == "true");
  if (std::optional<store::Db> db = store::tryOpen())
    audit::record(*db, "datetime.setNtp", "ntp", enabled);
  Row item{{"ntp", s.ntp}, {"ntp_synchronized", s.ntpSynchronized}};
  printSuccess("datetime", std::vector<Row>{item}, "NTP sync set to " + enabled);
}

}  // namespace

constexpr Flag kFlags[] = {{"enabled", FlagType::String, "", "\"true\" or \"false\""}};

extern constexpr Command kDatetimeSetNtp{
    "datetime setNtp", "Turn automatic time synchronisation on or off", kFlags, run};

}  // namespace quorix::cmd
