/*
 * Fills in this program's Updater from the configured release server and raises update events for
 * the administrators. Events go through a helper that opens the database itself and drops any
 * failure; each event is keyed so that it is raised once per key within its window.
 */
#include "selfupdate/program.h"

#include <ctime>
#include <stdexcept>

#include "core/clip.h"
#include "core/strings.h"
#include "dbbackup/dbbackup.h"
#include "notify/notify.h"

namespace quorix::selfupdate {

Updater programUpdater(const config::Config& cfg) {
  std::string base(trim(cfg.releaseUrl));
  if (base.empty())
    throw std::runtime_error("no release server is configured: set RELEASE_URL in " +
                             std::string(config::kPath));
  if (!startsWith(base, "https://"))
    throw std::runtime_error("the release server address " + base + " is not https");
  while (!base.empty() && base.back() == '/') base.pop_back();
  Updater u;
  u.product = "quorix";
  u.latestUrl = base + "/api/release/" + u.product + "/latest";
  u.binaryPath = "/usr/local/bin/" + u.product;
  u.webappPath = "/" + u.product + "/webapp";
  u.dataPath = "/" + u.product + "/data";
  // The safety step creates a database backup given the current time; if it throws, apply() stops
  // before changing anything.
  u.preUpdate = [] { dbbackup::create(std::time(nullptr)); };
  return u;
}

namespace {

void fire(const std::string& type, const std::string& severity, nlohmann::json params,
          std::chrono::seconds window, const std::string& key) {
  std::optional<store::Db> db = store::tryOpen();
  // With no database there is no event and no error.
  if (!db) return;
  try {
    notify::fireAdmins(*db, type, severity, std::move(params), "/updates", window, key);
  } catch (const std::exception&) {
  }
}

}  // namespace

void notifyAvailable(const std::string& latest, const std::string& current) {
  fire("update_available", "info", {{"version", latest}, {"current", current}},
       std::chrono::hours(24 * 365), "update:" + latest);
}

void notifyFailed(const std::string& target, const std::string& cause) {
  fire("update_failed", "danger", {{"error", clip(cause, 200)}}, std::chrono::hours(20),
       "update-failed:" + target);
}

}  // namespace quorix::selfupdate
