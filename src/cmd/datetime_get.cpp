/*
 * Prints the system clock's state as one row (time, time zone, whether NTP is on and whether it is
 * synchronized), with "time (zone)" as the summary line.
 */
#include "cmd/command.h"
#include "cmd/output.h"
#include "systemclock/systemclock.h"

namespace quorix::cmd {

namespace {

void run(const Args&) {
  systemclock::Status s = systemclock::get();
  Row item{{"ntp", s.ntp},
           {"ntp_synchronized", s.ntpSynchronized},
           {"time", s.time},
           {"timezone", s.timezone}};
  printSuccess("datetime", std::vector<Row>{item}, s.time + " (" + s.timezone + ")");
}

}  // namespace

extern constexpr Command kDatetimeGet{
    "datetime get", "Show date, time, time zone and NTP status", {}, run};

}  // namespace quorix::cmd
