/*
 * Wraps fail2ban-client: each operation builds an argument list, runs it through the replaceable
 * client() via call(), and hands the combined output to a parser. Because call() turns any failed
 * run into Error carrying the client's text, listing jails, banning, unbanning and reading
 * thresholds all share one failure path. parseJailList and parseBans read the printed text, and
 * localTime turns a printed ban end into epoch seconds in the server's zone. isJail is the one
 * operation that swallows Error.
 */
#include <re2/re2.h>

#include <cstdio>

#include "core/json_text.h"
#include "core/strings.h"
#include "fail2ban/fail2ban.h"

namespace quorix::fail2ban {

namespace {

// The client's output; a failure carries the run error and the output as the
// client printed it.
std::string call(std::vector<std::string> args) {
  proc::Output out = client()(args);
  if (!out.ok()) throw Error(out.failure() + ": " + out.out);
  return out.out;
}

// "YYYY-MM-DD HH:MM:SS" in the server's time zone, as fail2ban prints ends.
std::optional<std::time_t> localTime(const std::string& text) {
  static const RE2 pattern(R"((\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2}))");
  int year, month, day, hour, minute, second;
  if (!RE2::FullMatch(text, pattern, &year, &month, &day, &hour, &minute, &second))
    return std::nullopt;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // -1 lets mktime decide whether daylight saving applies at that local time, instead of assuming
  // standard time.
  tm.tm_isdst = -1;
  // mktime rewrites tm in place, so a copy keeps the fields as asked for the check below. For
  // example, the 30th of month 2 comes back as the 1st of month 3, and the month no longer
  // matches.
  std::tm asked = tm;
  std::time_t t = std::mktime(&tm);
  // mktime moves an impossible date (Feb 30) to a real one rather than fail.
  if (t == -1 || tm.tm_mday != asked.tm_mday || tm.tm_mon != asked.tm_mon) return std::nullopt;
  return t;
}

}  // namespace

ClientFn& client() {
  // A function-local static is built on first use, and returned by reference, so a test that
  // assigns a replacement changes every later call.
  static ClientFn fn = [](const std::vector<std::string>& args) {
    std::vector<std::string> argv{"fail2ban-client"};
    argv.insert(argv.end(), args.begin(), args.end());
    return proc::run(argv, {}, proc::Streams::Combined);
  };
  return fn;
}

std::vector<std::string> parseJailList(std::string_view statusOutput) {
  constexpr std::string_view kLabel = "Jail list:";
  // The first line holding the label wins, and any text before the label on that line is ignored.
  // An empty list after the label gives no jails rather than one empty name.
  for (std::string_view line : split(statusOutput, '\n')) {
    size_t at = line.find(kLabel);
    if (at == line.npos) continue;
    std::string_view list = trim(line.substr(at + kLabel.size()));
    std::vector<std::string> names;
    if (list.empty()) return names;
    for (std::string_view name : split(list, ',')) names.emplace_back(trim(name));
    return names;
  }
  throw Error("could not find \"Jail list:\" in fail2ban-client status output");
}

std::vector<BannedIP> parseBans(std::string_view output) {
  // Matches an address, a start date and time, " + ", the ban length in seconds (possibly
  // negative), " = ", and the end date and time.
  static const RE2 pattern(R"(^(\S+)\s+\S+ \S+ \+ (-?\d+) = (\S+ \S+)$)");
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r'))
    output.remove_suffix(1);
  std::vector<BannedIP> bans;
  for (std::string_view line : split(output, '\n')) {
    if (trim(line).empty()) continue;
    BannedIP ban;
    std::string length, end;
    // A line of another shape still counts as a ban: its trimmed text becomes the address, with no
    // end and not permanent.
    if (!RE2::FullMatch(line, pattern, &ban.ip, &length, &end)) {
      ban.ip = std::string(trim(line));
      bans.push_back(std::move(ban));
      continue;
    }
    std::optional<long long> seconds = parseInt(length);
    // A negative length (such as -1) marks a permanent ban, and its end is not read. A length that
    // does not parse falls through to reading the end.
    if (seconds && *seconds < 0)
      ban.permanent = true;
    else
      ban.unbanAt = localTime(end);
    bans.push_back(std::move(ban));
  }
  return bans;
}

std::vector<std::string> jails() {
  return parseJailList(call({"status"}));
}

bool isJail(std::string_view name) {
  try {
    for (const std::string& jail : jails())
      if (jail == name) return true;
  } catch (const Error&) {
  }
  return false;
}

void banIP(const std::string& jail, const std::string& ip) {
  call({"set", jail, "banip", ip});
}

std::optional<long long> unbanIP(const std::string& ip) {
  return parseInt(trim(call({"unban", ip})));
}

std::vector<BannedIP> bannedIPs(const std::string& jail) {
  return parseBans(call({"get", jail, "banip", "--with-time"}));
}

long long getInt(const std::string& jail, const std::string& option) {
  std::string raw = call({"get", jail, option});
  std::optional<long long> value = parseInt(trim(raw));
  // The raw output is quoted so an empty or multi-line answer shows exactly as the client gave it.
  if (!value)
    throw Error("unexpected " + option + " value for jail " + json::quoted(jail) + ": " +
                json::quoted(raw));
  return *value;
}

Thresholds getThresholds(const std::string& jail) {
  Thresholds t;
  t.maxretry = getInt(jail, "maxretry");
  t.findtime = getInt(jail, "findtime");
  t.bantime = getInt(jail, "bantime");
  return t;
}

void applyOverride(const std::string& jail) {
  call({"reload", "--restart", jail});
}

}  // namespace quorix::fail2ban
