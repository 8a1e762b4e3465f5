/*
 * Wraps the task checks, the file rewrite and the task lookup for the commands, turning their own
 * exceptions into AppError codes. setState chains find, an UPDATE, sync through apply and then the
 * journal row, so a failed rewrite leaves the row updated but unjournaled. migrate works on its
 * own handle, seeds before syncing and reports failures as warnings instead of throwing.
 */
#include <fmt/format.h>

#include <optional>

#include "audit/audit.h"
#include "core/app_error.h"
#include "panelcron/panelcron.h"

namespace quorix::panelcron {

void requireSchedule(const std::string& schedule) {
  if (!validSchedule(schedule))
    throw AppError(code::kValidation, "invalid_schedule",
                   "--schedule must be 5 cron fields of digits and * / , - , e.g. \"0 6 * * *\"");
}

void requireCommand(const std::string& command) {
  try {
    validCommand(command);
  } catch (const InvalidCommand& e) {
    // e.what() carries InvalidCommand's text, which is shown to the user.
    throw AppError(code::kValidation, "invalid_command", e.what());
  }
}

void apply(store::Db& db) {
  try {
    sync(db);
  } catch (const std::exception& e) {
    throw AppError(code::kSystem, "panel_cron_sync_failed", e.what());
  }
}

std::string find(store::Db& db, const std::string& name) {
  store::Result r = store::queryOrFail(db, "SELECT id FROM panel_cron WHERE name = ?", {name});
  if (r.rows.empty())
    throw AppError(code::kNotFound, "panel_cron_not_found", "no scheduled task with that name");
  return r.rows[0][0].value_or("");
}

void setState(store::Db& db, const std::string& name, const std::string& state) {
  std::string id = find(db, name);
  try {
    db.exec("UPDATE panel_cron SET state = ? WHERE id = ?", {state, id});
  } catch (const std::exception& e) {
    throw store::dbError("update_failed", e);
  }
  // If this throws, audit::record below is never reached.
  apply(db);
  audit::record(db, "panelCron." + state, name, "");
}

void migrate(std::vector<std::string>& applied, std::vector<std::string>& warnings) {
  std::optional<store::Db> db = store::tryOpen();
  // With no database to open, neither list gains an entry.
  if (!db) return;
  std::vector<std::string> created;
  try {
    created = seed(*db);
  } catch (const std::exception& e) {
    warnings.push_back(std::string("panel tasks: ") + e.what());
    // A failed seed skips the rewrite entirely.
    return;
  }
  try {
    sync(*db);
  } catch (const std::exception& e) {
    warnings.push_back(std::string("panel cron file: ") + e.what());
    return;
  }
  // An entry is added only when rows were inserted, e.g. created {"collect", "update-check"} gives
  // "panel tasks created: collect, update-check".
  if (!created.empty())
    applied.push_back(fmt::format("panel tasks created: {}", fmt::join(created, ", ")));
}

}  // namespace quorix::panelcron
