/*
 * Reports whether a newer release exists without installing anything. It loads the config, asks
 * the updater for the latest release and compares its version with the compiled-in one. Any
 * failure while checking becomes update_check_failed. When the latest is newer it sends an
 * availability notice, then it prints both versions with the release date and changes.
 */
#include <fmt/format.h>

#include "cmd/command.h"
#include "cmd/output.h"
#include "core/app_error.h"
#include "selfupdate/program.h"

namespace quorix::cmd {

namespace {

void run(const Args&) {
  const std::string current = QUORIX_VERSION;
  selfupdate::Info latest;
  try {
    latest = selfupdate::checkLatest(selfupdate::programUpdater(config::load()));
  } catch (const std::exception& e) {
    throw AppError(code::kSystem, "update_check_failed", e.what());
  }
  bool available = selfupdate::compareVersions(latest.version, current) > 0;
  if (available) selfupdate::notifyAvailable(latest.version, current);
  printSuccess("update",
               std::vector<Row>{Row{{"available", available},
                                    {"changes", latest.changes},
                                    {"current_version", current},
                                    {"date", latest.date},
                                    {"latest_version", latest.version}}},
               fmt::format("current: {}, latest: {}, update available: {}", current, latest.version,
                           available));
}

}  // namespace

extern constexpr Command kUpdateCheck{
    "update check", "Check whether a newer release is available", {}, run};

}  // namespace quorix::cmd
