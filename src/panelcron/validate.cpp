#include <re2/re2.h>

#include <array>
#include <charconv>

#include "broker/policy.h"
#include "core/strings.h"
#include "panelcron/panelcron.h"

namespace quorix::panelcron {

namespace {

struct Bounds {
  int low, high;
};
// Minute, hour, day of month, month, day of week (0 and 7 are Sunday).
constexpr std::array<Bounds, 5> kFieldBounds = {{{0, 59}, {0, 23}, {1, 31}, {1, 12}, {0, 7}}};

// A decimal number with no sign, or -1.
int number(std::string_view s) {
  int n = -1;
  if (s.empty() || s.size() > 3) return -1;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  return ec == std::errc() && end == s.data() + s.size() ? n : -1;
}

bool within(int n, Bounds b) {
  return n >= b.low && n <= b.high;
}

// N, or "*" or N-M with an optional /S. A step on a single number ("5/10")
// is something Debian's cron refuses, and with it the whole file.
bool validElement(std::string_view e, Bounds b) {
  size_t slash = e.find('/');
  std::string_view range = e.substr(0, slash);
  bool stepped = slash != std::string_view::npos;
  if (stepped) {
    int step = number(e.substr(slash + 1));
    if (step < 1 || step > b.high) return false;
  }
  if (range == "*") return true;
  size_t dash = range.find('-');
  if (dash == std::string_view::npos) return !stepped && within(number(range), b);
  int from = number(range.substr(0, dash)), to = number(range.substr(dash + 1));
  return within(from, b) && within(to, b) && from <= to;
}

bool validField(std::string_view field, Bounds b) {
  for (std::string_view e : split(field, ','))
    if (!validElement(e, b)) return false;
  return true;
}

const RE2& namePattern() {
  static const RE2 re("[a-z][a-z0-9-]{0,49}");
  return re;
}

const RE2& fieldPattern() {
  static const RE2 re("[0-9*/,-]+");
  return re;
}

const RE2& wordPattern() {
  static const RE2 re("[A-Za-z0-9_.=:/@,+-]+");
  return re;
}

constexpr size_t kMaxCommand = 500;

}  // namespace

bool validName(std::string_view name) {
  return RE2::FullMatch(name, namePattern());
}

bool validSchedule(std::string_view schedule) {
  std::vector<std::string_view> fields = words(schedule);
  std::string joined;
  if (fields.size() != kFieldBounds.size()) return false;
  for (std::string_view f : fields) joined += (joined.empty() ? "" : " ") + std::string(f);
  if (joined != schedule) return false;
  for (size_t i = 0; i < fields.size(); i++)
    if (!RE2::FullMatch(fields[i], fieldPattern()) || !validField(fields[i], kFieldBounds[i]))
      return false;
  return true;
}

void validCommand(std::string_view command) {
  if (command.empty() || command.size() > kMaxCommand || trim(command) != command)
    throw InvalidCommand("the command must be a single line of plain words");
  std::vector<std::string> words;
  for (std::string_view w : split(command, ' ')) {
    if (!RE2::FullMatch(w, wordPattern()))
      throw InvalidCommand(
          "only letters, digits and _ . = : / @ , + - are allowed, separated by single spaces "
          "(no shell syntax)");
    words.emplace_back(w);
  }
  // A task runs as root: it may run only what the administrators' panel may
  // have the broker run, and never sets the broker's own flags.
  try {
    broker::authorize("admin", words, "", "", "", "");
  } catch (const broker::Refusal& r) {
    throw InvalidCommand(r.msg());
  }
  if (words[0] == "panelCron") throw InvalidCommand("a task cannot edit the scheduled tasks");
}

std::string rowProblem(const Job& job) {
  if (!validName(job.name)) return "invalid name";
  if (!validSchedule(job.schedule)) return "invalid schedule";
  try {
    validCommand(job.command);
  } catch (const InvalidCommand&) {
    return "invalid command";
  }
  return "";
}

}  // namespace quorix::panelcron
