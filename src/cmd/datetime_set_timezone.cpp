/*
 * Changes the system time zone from --timezone, refusing an empty or unknown name, then prints the
 * time and zone that the clock reports afterwards.
 */
#include "audit/audit.h"
#include "cmd/command.h"
#include "cmd/output.h"
#include "core/app_error.h"
#include "store/store.h"
#include "systemclock/systemclock.h"

namespace quorix::cmd {

namespace {

void run(const Args& args) {
  const std::string& tz = args.str("timezone");
  // The empty check runs first, so a missing flag gets timezone_required rather than
  // invalid_timezone.
  if (tz.empty())
    throw AppError(code::kValidation, "timezone_required",
                   "--timezone is required, e.g. Europe/Paris");
  if (!systemclock::validTimezone(tz))
    throw AppError(code::kValidation, "invalid_timezone", quote(tz) + " is not a known time zone");
  systemclock::setTimezone(tz);
  systemclock::Status s = systemclock::get();
  // The audit is written only if the database opens; if it does not, the new zone stays set but is
  // not recorded.
  if (std::optional<store::Db> db = store::tryOpen())
    audit::record(*db, "datetime.setTimezone", tz, "");
  Row item{{"time", s.time}, {"timezone", s.timezone}};
  // The message quotes the zone read back from the system, not the one that was passed in.
  printSuccess("datetime", std::vector<Row>{item}, "time zone set to " + quote(s.timezone));
}

}  // namespace

constexpr Flag kFlags[] = {
    {"timezone", FlagType::String, "", "IANA time zone name, e.g. Europe/Paris"}};

extern constexpr Command kDatetimeSetTimezone{"datetime setTimezone", "Change the time zone",
                                              kFlags, run};

}  // namespace quorix::cmd
