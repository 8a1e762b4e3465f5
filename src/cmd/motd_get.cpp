#include "cmd/command.h"
#include "cmd/output.h"
#include "core/app_error.h"
#include "core/strings.h"
#include "motd/motd.h"

namespace quorix::cmd {

namespace {

void run(const Args&) {
  std::string text;
  try {
    text = motd::read();
  } catch (const std::exception& e) {
    throw AppError(code::kSystem, "motd_read_failed", e.what());
  }
  // Line by line: the text printer would show the message's line feeds
  // escaped.
  std::string shown = text + "\n(" + motd::kPath + ")";
  std::vector<std::string> lines;
  for (std::string_view line : split(shown, '\n')) lines.emplace_back(line);
  printSuccess("motd", std::vector<Record>{Record{{"text", text}}}, lines);
}

}  // namespace

extern constexpr Command kMotdGet{"motd get", "Show the message of the day", {}, run};

}  // namespace quorix::cmd
