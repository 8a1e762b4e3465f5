#pragma once
// The server's clock, time zone and automatic time synchronisation, all
// through systemd's timedatectl: the program keeps nothing of its own.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "core/process.h"

namespace re2 {
class RE2;
}

namespace quorix::systemclock {

struct Status {
  std::string timezone;          // "Europe/Paris"
  bool ntp = false;              // synchronisation switched on
  bool ntpSynchronized = false;  // the clock is synchronised now
  std::string time;              // as timedatectl prints it: "Wed 2024-05-01 14:03:07 CEST"
};

// The only form of date and time setTime accepts: "2026-09-17 18:00:00".
const re2::RE2& dateTimeRe();

// Runs timedatectl with `args` and waits; standard output and error come
// back together in `out`. Replaceable so tests can answer for the tool.
using RunFn = std::function<proc::Output(const std::vector<std::string>& args)>;
RunFn& run();

// Every operation below throws AppError "timedatectl_failed" when its run
// fails, with "timedatectl <sub-command>: <run error>: <what it said>".

Status get();
// The zone names timedatectl knows, in its order.
std::vector<std::string> timezones();
// Whether `tz` is exactly one of those names.
bool validTimezone(const std::string& tz);
void setTimezone(const std::string& tz);
void setNtp(bool on);
// The status once NTP reads `on`, or as it reads when kNtpSettle has passed.
// timedated queues the start or stop of the synchronisation service without
// waiting for it, so a status read at once may still show the old state,
// and a clock set straight after turning NTP off would be refused.
Status getOnceNtpIs(bool on);
inline constexpr std::chrono::milliseconds kNtpSettle{2000};
// Whether `s` has the form of dateTimeRe and names a real calendar date and
// time.
bool validDateTime(const std::string& s);
// Sets the clock to `s` (see validDateTime) in the system's time zone.
void setTime(const std::string& s);

}  // namespace quorix::systemclock
