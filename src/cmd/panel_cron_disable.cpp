/*
 * Implements "panelCron disable": panelcron::setState writes the "disable" state for the named
 * task, then the name and state are printed.
 */
#include "cmd/command.h"
#include "cmd/output.h"
#include "panelcron/panelcron.h"
#include "store/store.h"

namespace quorix::cmd {

namespace {

void run(const Args& args) {
  const std::string& name = args.str("name");
  store::Db db = store::openDb();
  // "disable" is the same word create stores as its 'enable' counterpart and that list reports.
  panelcron::setState(db, name, "disable");
  printSuccess("panel_cron", std::vector<Row>{Row{{"name", name}, {"state", "disable"}}},
               "task " + quote(name) + ": disable");
}

}  // namespace

constexpr Flag kFlags[] = {{"name", FlagType::String, "", "task name"}};

extern constexpr Command kPanelCronDisable{"panelCron disable",
                                           "Stop running a task without deleting it", kFlags, run};

}  // namespace quorix::cmd
