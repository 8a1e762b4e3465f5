/*
 * Installs the newest release. It loads the config to build an updater, asks it for the latest
 * release and refuses when that release is not newer than the compiled-in version. Otherwise it
 * applies the release and records an audit entry. Failures while checking and while applying
 * become AppError with separate keys, and an apply failure sends a failure notice first.
 */
#include <fmt/format.h>

#include "audit/audit.h"
#include "cmd/command.h"
#include "cmd/output.h"
#include "core/app_error.h"
#include "selfupdate/program.h"

namespace quorix::cmd {

namespace {

void run(const Args&) {
  const std::string current = QUORIX_VERSION;
  selfupdate::Updater updater;
  selfupdate::Info latest;
  try {
    updater = selfupdate::programUpdater(config::load());
    latest = selfupdate::checkLatest(updater);
  } catch (const std::exception& e) {
    throw AppError(code::kSystem, "update_check_failed", e.what());
  }
  // Only a positive comparison goes on to the install; an equal or older latest version is
  // reported as a validation error.
  if (selfupdate::compareVersions(latest.version, current) <= 0)
    throw AppError(code::kValidation, "already_up_to_date",
                   fmt::format("already on version {}", current));
  try {
    selfupdate::apply(updater, latest, current);
  } catch (const std::exception& e) {
    selfupdate::notifyFailed(latest.version, e.what());
    throw AppError(code::kSystem, "update_apply_failed", e.what());
  }
  audit::recordStandalone("update.apply", "quorix", current + " -> " + latest.version);
  printSuccess(
      "update",
      std::vector<Row>{Row{{"installed_version", latest.version}, {"previous_version", current}}},
      fmt::format("updated from {} to {}", current, latest.version));
}

}  // namespace

extern constexpr Command kUpdateApply{
    "update apply", "Download, verify and install the latest release", {}, run};

}  // namespace quorix::cmd
