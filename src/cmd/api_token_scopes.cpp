/*
 * Implements `apiToken scopes`: lists each command from api::allowed with the actions a token can
 * be given for it, sorted by command name, with no text output.
 */
#include <algorithm>

#include "api/api.h"
#include "cmd/command.h"
#include "cmd/output.h"

namespace quorix::cmd {

namespace {

void scopes(const Args&) {
  std::vector<std::pair<std::string, std::vector<std::string>>> sorted = api::allowed();
  // Pairs compare by command first, so the rows come out in command-name order.
  std::sort(sorted.begin(), sorted.end());
  std::vector<Row> rows;
  for (const auto& [command, actions] : sorted)
    rows.push_back(Row{{"actions", actions}, {"command", command}});
  printSuccess("api_scopes", rows, "");
}

}  // namespace

extern constexpr Command kApiTokenScopes{
    "apiToken scopes", "List every command.action an API token can be scoped to", {}, scopes};

}  // namespace quorix::cmd
