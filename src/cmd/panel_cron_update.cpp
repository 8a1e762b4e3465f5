/*
 * Implements "panelCron update". At least one of --schedule and --command must be given, and each
 * given one is validated before the database is opened. The task's id is then found by name, each
 * given field is updated, and the cron file is rewritten before the audit and output.
 */
#include "audit/audit.h"
#include "cmd/command.h"
#include "cmd/output.h"
#include "panelcron/panelcron.h"
#include "store/store.h"

namespace quorix::cmd {

namespace {

void run(const Args& args) {
  const std::string &name = args.str("name"), &schedule = args.str("schedule"),
                    &command = args.str("command");
  // given() decides what changes, so an omitted flag leaves its column as stored.
  bool newSchedule = args.given("schedule"), newCommand = args.given("command");
  if (!newSchedule && !newCommand)
    throw AppError(code::kValidation, "nothing_to_update", "give --schedule and/or --command");
  if (newSchedule) panelcron::requireSchedule(schedule);
  if (newCommand) panelcron::requireCommand(command);
  store::Db db = store::openDb();
  std::string id = panelcron::find(db, name);
  try {
    if (newSchedule) db.exec("UPDATE panel_cron SET schedule = ? WHERE id = ?", {schedule, id});
    // Each field is written by its own UPDATE, issued only for flags that were given.
    if (newCommand) db.exec("UPDATE panel_cron SET command = ? WHERE id = ?", {command, id});
  } catch (const std::exception& e) {
    throw store::dbError("update_failed", e);
  }
  panelcron::apply(db);
  // The audit detail joins both flag values as passed; an omitted one contributes its empty
  // default. For example, only --schedule="0 6 * * *" gives "0 6 * * * " with a trailing space.
  audit::record(db, "panelCron.update", name, schedule + " " + command);
  printSuccess("panel_cron", std::vector<Row>{Row{{"name", name}}},
               "task " + quote(name) + " updated");
}

}  // namespace

constexpr Flag kFlags[] = {{"name", FlagType::String, "", "task name"},
                           {"schedule", FlagType::String, "", "new cron schedule"},
                           {"command", FlagType::String, "", "new quorix command"}};

extern constexpr Command kPanelCronUpdate{"panelCron update", "Change a task's schedule or command",
                                          kFlags, run};

}  // namespace quorix::cmd
