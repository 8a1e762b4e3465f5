/*
 * Implements the "log list" command, which takes the log sources from logs::list and prints one
 * row per source. A source with an empty unit is reported as a "file" and any other as a
 * "journal". A failure while listing becomes a system error "list_failed".
 */
#include "cmd/command.h"
#include "cmd/output.h"
#include "core/app_error.h"
#include "logs/logs.h"

namespace quorix::cmd {

namespace {

void run(const Args&) {
  std::vector<logs::Source> sources;
  try {
    sources = logs::list();
  } catch (const std::exception& e) {
    throw AppError(code::kSystem, "list_failed", e.what());
  }
  std::vector<Row> items;
  // The row keys are sorted by the Row printer, so the order written here does not matter.
  for (const logs::Source& s : sources)
    items.push_back(Row{{"kind", s.unit.empty() ? "file" : "journal"},
                        {"modified_at", s.modified},
                        {"name", s.name},
                        {"size_bytes", s.size}});
  printSuccess("log", items, std::to_string(items.size()) + " log(s)");
}

}  // namespace

extern constexpr Command kLogList{
    "log list", "List the log sources: the program's log files, server logs, journals", {}, run};

}  // namespace quorix::cmd
