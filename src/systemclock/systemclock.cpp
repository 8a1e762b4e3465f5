/*
 * Reads and changes the server's clock, time zone and NTP switch by running timedatectl through
 * the replaceable run() hook, so nothing is kept locally. Each operation builds an argument list,
 * runs it, and either returns the combined output or throws an AppError quoting the sub-command
 * and what the tool printed. get parses timedatectl's key=value lines into a Status, and
 * getOnceNtpIs calls get repeatedly until NTP reads as wanted. validDateTime first matches the
 * fixed pattern and then checks the calendar, including leap years.
 */
#include "systemclock/systemclock.h"

#include <re2/re2.h>

#include <string_view>
#include <thread>

#include "core/app_error.h"
#include "core/strings.h"

namespace quorix::systemclock {

namespace {

// Runs one sub-command, its output on success.
std::string timedatectl(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"timedatectl"};
  argv.insert(argv.end(), args.begin(), args.end());
  proc::Output o = run()(argv);
  if (o.ok()) return o.out;
  // args.front() is the sub-command, so every caller passes at least one argument; the message
  // reads "timedatectl set-ntp: <failure>", followed by the tool's trimmed output only when it
  // printed something.
  std::string msg = "timedatectl " + args.front() + ": " + o.failure();
  if (std::string said = proc::trimmed(o.out); !said.empty()) msg += ": " + said;
  throw AppError(code::kSystem, "timedatectl_failed", msg);
}

bool leapYear(int y) {
  // Divisible by 4 but not by 100, unless by 400: 2024 and 2000 are leap years, 1900 is not.
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int daysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1 to 12 because it indexes kDays; validDateTime only calls this after its month
  // range test has passed, since && stops at the first false.
  return m == 2 && leapYear(y) ? 29 : kDays[m - 1];
}

}  // namespace

const re2::RE2& dateTimeRe() {
  static const re2::RE2 re(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$)");
  return re;
}

RunFn& run() {
  static RunFn fn = [](const std::vector<std::string>& args) {
    return proc::run(args, {}, proc::Streams::Combined);
  };
  return fn;
}

Status get() {
  std::string out = timedatectl(
      {"show", "-p", "Timezone", "-p", "NTP", "-p", "NTPSynchronized", "-p", "TimeUSec"});
  Status s;
  // Lines without '=' are skipped and unknown names are ignored, so a property missing from the
  // output leaves its Status field at its default.
  for (std::string_view line : split(trim(out), '\n')) {
    size_t eq = line.find('=');
    if (eq == line.npos) continue;
    // Everything after the first '=' is the value, so a value that itself holds '=' stays whole.
    std::string_view name = line.substr(0, eq), value = line.substr(eq + 1);
    if (name == "Timezone")
      s.timezone = value;
    else if (name == "TimeUSec")
      s.time = value;
    else if (name == "NTP")
      s.ntp = value == "yes";
    else if (name == "NTPSynchronized")
      s.ntpSynchronized = value == "yes";
  }
  return s;
}

std::vector<std::string> timezones() {
  std::string out = timedatectl({"list-timezones"});
  std::vector<std::string> names;
  for (std::string_view line : split(out, '\n'))
    if (std::string_view name = trim(line); !name.empty()) names.emplace_back(name);
  return names;
}

bool validTimezone(const std::string& tz) {
  // Each call runs timedatectl list-timezones again and compares exactly, with case counted.
  for (const std::string& name : timezones())
    if (name == tz) return true;
  return false;
}

void setTimezone(const std::string& tz) {
  timedatectl({"set-timezone", tz});
}

void setNtp(bool on) {
  timedatectl({"set-ntp", on ? "true" : "false"});
}

Status getOnceNtpIs(bool on) {
  auto deadline = std::chrono::steady_clock::now() + kNtpSettle;
  Status s = get();
  // Polls every 50 ms; with kNtpSettle at 2000 ms that is about 40 extra reads at most. When the
  // deadline passes, the last status is returned as it is, without an error.
  while (s.ntp != on && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    s = get();
  }
  return s;
}

bool validDateTime(const std::string& s) {
  if (!re2::RE2::FullMatch(s, dateTimeRe())) return false;
  // The offsets are fixed by the pattern: year 0–3, month 5–6, day 8–9, hour 11–12, minute 14–15,
  // second 17–18.
  auto num = [&](size_t at, size_t len) { return *parseInt(std::string_view(s).substr(at, len)); };
  int year = static_cast<int>(num(0, 4)), month = static_cast<int>(num(5, 2));
  int day = static_cast<int>(num(8, 2));
  // Example: "2023-02-29 10:00:00" fails because 2023 is not a leap year and February has 28 days;
  // a second of 60 is also refused.
  return month >= 1 && month <= 12 && day >= 1 && day <= daysInMonth(year, month) &&
         num(11, 2) <= 23 && num(14, 2) <= 59 && num(17, 2) <= 59;
}

void setTime(const std::string& s) {
  timedatectl({"set-time", s});
}

}  // namespace quorix::systemclock
