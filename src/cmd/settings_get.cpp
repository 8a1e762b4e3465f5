/*
 * Prints the configured WireGuard endpoint, both as the single result row and as the text line.
 */
#include "cmd/command.h"
#include "cmd/output.h"
#include "config/config.h"

namespace quorix::cmd {

namespace {

void get(const Args&) {
  std::string endpoint = config::load().wgEndpoint;
  printSuccess("settings", std::vector<Row>{Row{{"endpoint", endpoint}}}, endpoint);
}

}  // namespace

extern constexpr Command kSettingsGet{
    "settings get", "Show the public address devices connect to", {}, get};

}  // namespace quorix::cmd
