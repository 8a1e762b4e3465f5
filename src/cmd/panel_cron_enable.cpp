/*
 * Implements "panelCron enable": panelcron::setState writes "enable" for the named task, and the
 * command echoes the name and new state.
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
  panelcron::setState(db, name, "enable");
  printSuccess("panel_cron", std::vector<Row>{Row{{"name", name}, {"state", "enable"}}},
               "task " + quote(name) + ": enable");
}

}  // namespace

constexpr Flag kFlags[] = {{"name", FlagType::String, "", "task name"}};

extern constexpr Command kPanelCronEnable{"panelCron enable", "Run a task again", kFlags, run};

}  // namespace quorix::cmd
