/*
 * Sets the system clock by hand from --datetime, after checking its format and that NTP is off. It
 * then reads the clock back and prints the time and zone it now reports.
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
  const std::string& when = args.str("datetime");
  if (!systemclock::validDateTime(when))
    throw AppError(code::kValidation, "invalid_datetime",
                   "--datetime must look like \"2026-09-17 18:00:00\"");
  // The synchronisation would put the clock straight back.
  if (systemclock::get().ntp)
    throw AppError(code::kValidation, "ntp_enabled", "NTP sync is on: turn it off first");
  systemclock::setTime(when);
  // The clock is read again instead of echoing --datetime, so the reply shows what the system
  // actually holds after the change.
  systemclock::Status s = systemclock::get();
  // The audit entry is written only when the database opens; otherwise the clock change still
  // stands and the command still succeeds.
  if (std::optional<store::Db> db = store::tryOpen())
    audit::record(*db, "datetime.setTime", when, "");
  Row item{{"time", s.time}, {"timezone", s.timezone}};
  printSuccess("datetime", std::vector<Row>{item}, "clock set to " + s.time);
}

}  // namespace

constexpr Flag kFlags[] = {
    {"datetime", FlagType::String, "", "new date and time, \"YYYY-MM-DD HH:MM:SS\""}};

extern constexpr Command kDatetimeSetTime{
    "datetime setTime", "Set the clock by hand (refused while NTP is on)", kFlags, run};

}  // namespace quorix::cmd
