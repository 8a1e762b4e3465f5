#include "cmd/command.h"
#include "cmd/output.h"
#include "panelcron/panelcron.h"
#include "store/store.h"

namespace quorix::cmd {

namespace {

void run(const Args& args) {
  const std::string& name = args.str("name");
  store::Db db = store::openDb();
  panelcron::setState(db, name, "disable");
  printSuccess("panel_cron", std::vector<Row>{Row{{"name", name}, {"state", "disable"}}},
               "task " + quote(name) + ": disable");
}

}  // namespace

Command panelCronDisableCommand() {
  return {"panelCron disable",
          "Stop running a task without deleting it",
          {{"name", FlagType::String, "", "task name"}},
          run};
}

}  // namespace quorix::cmd
