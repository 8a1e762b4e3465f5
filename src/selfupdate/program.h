#pragma once
// This program's own update settings.
#include <string>

#include "config/config.h"
#include "selfupdate/selfupdate.h"

namespace quorix::selfupdate {

// "quorix", its installed paths, the latest-release address under the
// configured release server, and a database backup as the safety step.
// Throws std::runtime_error when no https release server is configured.
Updater programUpdater(const config::Config& cfg);

// Tell the administrators, when the database can be reached; a failure to
// tell is left silent, the command reports its own outcome. "update_available"
// once per version within 365 days; "update_failed" once per target version
// within 20 hours.
void notifyAvailable(const std::string& latest, const std::string& current);
void notifyFailed(const std::string& target, const std::string& cause);

}  // namespace quorix::selfupdate
