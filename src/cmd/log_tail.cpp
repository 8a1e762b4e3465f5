/*
 * Implements the "log tail" command. It resolves the log, checks that --lines is between 1 and
 * 2000, and prints the lines returned by logs::tail. In text mode only those lines are shown, with
 * no heading. In JSON mode they are one row's "lines" field.
 */
#include "cmd/command.h"
#include "cmd/output.h"
#include "core/app_error.h"
#include "logs/logs.h"

namespace quorix::cmd {

namespace {

void run(const Args& args) {
  logs::Source source = logs::resolveLog(args.str("source"));
  long long n = args.integer("lines");
  // Checked before the cast to int, so a large value cannot wrap.
  if (n < 1 || n > 2000)
    throw AppError(code::kValidation, "invalid_lines", "--lines must be between 1 and 2000");
  std::vector<std::string> lines;
  try {
    lines = logs::tail(source, static_cast<int>(n));
  } catch (const std::exception& e) {
    throw AppError(code::kSystem, "tail_failed", e.what());
  }
  // An empty tail gives null rather than an empty array. In text mode it prints just a newline.
  Row item{{"lines", lines.empty() ? Row(nullptr) : Row(lines)}, {"name", source.name}};
  printSuccess("log", std::vector<Row>{item}, lines);
}

}  // namespace

constexpr Flag kFlags[] = {{"source", FlagType::String, "", "log name (see `log list`)"},
                           {"lines", FlagType::Int, "100", "number of lines (1-2000)"}};

extern constexpr Command kLogTail{"log tail", "Show the last lines of a log", kFlags, run};

}  // namespace quorix::cmd
