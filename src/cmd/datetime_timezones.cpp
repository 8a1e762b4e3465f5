/*
 * Lists every time zone name that systemclock::timezones returns, one row each, with the count of
 * names as the summary line.
 */
#include "cmd/command.h"
#include "cmd/output.h"
#include "systemclock/systemclock.h"

namespace quorix::cmd {

namespace {

void run(const Args&) {
  std::vector<std::string> names = systemclock::timezones();
  std::vector<Row> items;
  items.reserve(names.size());
  // Names are moved into the rows, since the vector is not read again.
  for (std::string& name : names) items.push_back(Row{{"name", std::move(name)}});
  printSuccess("timezones", items, std::to_string(items.size()) + " time zone(s)");
}

}  // namespace

extern constexpr Command kDatetimeTimezones{
    "datetime timezones", "List the known time zone names", {}, run};

}  // namespace quorix::cmd
