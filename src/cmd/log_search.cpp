/*
 * Implements the "log search" command. It resolves the named log, checks the query and the limit,
 * asks logs::search for the matching lines, and prints one row holding the matches. Text mode
 * prints a count line followed by the matches.
 */
#include "cmd/command.h"
#include "cmd/output.h"
#include "core/app_error.h"
#include "logs/logs.h"

namespace quorix::cmd {

namespace {

void run(const Args& args) {
  logs::Source source = logs::resolveLog(args.str("source"));
  const std::string& query = args.str("query");
  // One line only: grep would take each line as a pattern of its own.
  if (query.empty() || query.size() > 200 || query.find('\n') != query.npos)
    throw AppError(code::kValidation, "query_required",
                   "--query is required (up to 200 characters)");
  // The range is checked before the cast below, so the narrowing to int cannot overflow.
  long long limit = args.integer("limit");
  if (limit < 1 || limit > 1000)
    throw AppError(code::kValidation, "invalid_limit", "--limit must be between 1 and 1000");
  std::vector<std::string> matches;
  try {
    matches = logs::search(source, query, static_cast<int>(limit));
  } catch (const std::exception& e) {
    throw AppError(code::kSystem, "search_failed", e.what());
  }
  // No match gives JSON null rather than an empty array.
  Row item{{"matches", matches.empty() ? Row(nullptr) : Row(matches)},
           {"name", source.name},
           {"query", query}};
  std::vector<std::string> lines{std::to_string(matches.size()) + " match(es)"};
  // With no match the text becomes "0 match(es)" and a blank line, because printItems joins the
  // lines with newlines and ends with one more.
  if (matches.empty()) lines.emplace_back();
  lines.insert(lines.end(), matches.begin(), matches.end());
  printSuccess("log", std::vector<Row>{item}, lines);
}

}  // namespace

constexpr Flag kFlags[] = {
    {"source", FlagType::String, "", "log name (see `log list`)"},
    {"query", FlagType::String, "", "plain text to look for"},
    {"limit", FlagType::Int, "100", "most recent matches to return (1-1000)"}};

extern constexpr Command kLogSearch{
    "log search", "Search a log for a plain text; the most recent matches", kFlags, run};

}  // namespace quorix::cmd
