/*
 * Implements `apiToken list`: reads every token's id, name, scope and times, oldest first. It
 * never reads the hash, so no secret can appear. Each row is turned into a structured entry with
 * the scope split into a list and missing times shown as null, plus one tab-separated text line.
 */
#include "cmd/command.h"
#include "cmd/output.h"
#include "core/strings.h"
#include "store/store.h"

namespace quorix::cmd {

namespace {

// A NULL time becomes nullptr so it prints as null. Any other value is reformatted by
// store::rfc3339Text.
Row::value_type timeOrNull(const std::optional<std::string>& v) {
  if (!v) return nullptr;
  return store::rfc3339Text(*v);
}

void list(const Args&) {
  store::Db db = store::openDb();
  // store::queryOrFail runs the query and raises the command's error itself on failure. Sorting by
  // name after created_at keeps ties stable.
  store::Result r = store::queryOrFail(
      db,
      "SELECT id, name, scope, expired_at, last_used_at, created_at FROM api_tokens"
      " ORDER BY created_at, name");
  std::vector<Row> rows;
  std::vector<std::string> lines;
  for (const auto& row : r.rows) {
    std::string scope = row[2].value_or("");
    std::vector<std::string> entries;
    for (std::string_view e : split(scope, ',')) entries.emplace_back(e);
    rows.push_back(Row{{"id", row[0].value_or("")},
                       {"name", row[1].value_or("")},
                       {"scope", entries},
                       {"expired_at", timeOrNull(row[3])},
                       {"last_used_at", timeOrNull(row[4])},
                       {"created_at", timeOrNull(row[5])}});
    // Each text line is the name, then a tab, then the scope exactly as stored.
    lines.push_back(row[1].value_or("") + "\t" + scope);
  }
  printSuccess("api_tokens", rows, lines);
}

}  // namespace

extern constexpr Command kApiTokenList{
    "apiToken list",
    "List API tokens (never the token values: only their hash is stored)",
    {},
    list};

}  // namespace quorix::cmd
