/*
 * Implements "panelCron create". It validates name, schedule and command, inserts an enabled
 * panel_cron row under a new id, then rewrites the cron file with panelcron::apply. If apply
 * throws an AppError, the new row is deleted again before the error propagates, keeping table and
 * cron file in step. Only after apply succeeds is the task audited and printed with its full
 * command line and log path.
 */
#include "audit/audit.h"
#include "cmd/command.h"
#include "cmd/output.h"
#include "core/uuid.h"
#include "panelcron/panelcron.h"
#include "store/store.h"

namespace quorix::cmd {

namespace {

void run(const Args& args) {
  const std::string &name = args.str("name"), &schedule = args.str("schedule"),
                    &command = args.str("command");
  // The name also names the task's log, as the message says, hence the stricter rule than package
  // names.
  if (!panelcron::validName(name))
    throw AppError(code::kValidation, "invalid_name",
                   "--name: lowercase letters, digits and hyphens, starting with a letter (50 "
                   "max); it also names the task's log");
  panelcron::requireSchedule(schedule);
  panelcron::requireCommand(command);
  store::Db db = store::openDb();
  std::string id = uuidOrFail();
  try {
    db.exec(
        "INSERT INTO panel_cron (id, name, schedule, command, state) VALUES (?, ?, ?, ?, "
        "'enable')",
        {id, name, schedule, command});
  } catch (const std::exception& e) {
    // An insert failure is passed to asDuplicate with the task-specific conflict key and message.
    throw store::asDuplicate(e, "panel_cron_already_exists",
                             "a task with this name already exists");
  }
  try {
    panelcron::apply(db);
  } catch (const AppError&) {
    // A task the cron file does not hold would be listed yet never run.
    try {
      // The cleanup's own failure is swallowed so the caller sees apply's error, not the delete's.
      // Only AppError triggers this cleanup; other exceptions leave the row in place.
      db.exec("DELETE FROM panel_cron WHERE id = ?", {id});
    } catch (const std::exception&) {
    }
    throw;
  }
  audit::record(db, "panelCron.create", name, schedule + " " + command);
  // The printed command is the stored one prefixed with panelcron::kBinary, and the state echoes
  // the 'enable' literal inserted above.
  printSuccess("panel_cron",
               std::vector<Row>{Row{{"id", id},
                                    {"command", std::string(panelcron::kBinary) + " " + command},
                                    {"log", panelcron::logPath(name)},
                                    {"name", name},
                                    {"schedule", schedule},
                                    {"state", "enable"}}},
               "task " + quote(name) + " scheduled");
}

}  // namespace

constexpr Flag kFlags[] = {{"name", FlagType::String, "", "task name"},
                           {"schedule", FlagType::String, "", "cron schedule, e.g. \"0 6 * * *\""},
                           {"command", FlagType::String, "",
                            "the quorix command, e.g. \"backup database create --keep=7\""}};

extern constexpr Command kPanelCronCreate{"panelCron create", "Schedule a new task", kFlags, run};

}  // namespace quorix::cmd
