/*
 * Implements "panelCron delete". It resolves the task's id with panelcron::find, deletes that row,
 * rewrites the cron file through apply, then audits and prints the name.
 */
#include "audit/audit.h"
#include "cmd/command.h"
#include "cmd/output.h"
#include "panelcron/panelcron.h"
#include "store/store.h"

namespace quorix::cmd {

namespace {

void run(const Args& args) {
  const std::string& name = args.str("name");
  store::Db db = store::openDb();
  std::string id = panelcron::find(db, name);
  try {
    db.exec("DELETE FROM panel_cron WHERE id = ?", {id});
  } catch (const std::exception& e) {
    throw store::dbError("delete_failed", e);
  }
  // Runs after the delete so the rewritten cron file is built without the removed task.
  panelcron::apply(db);
  audit::record(db, "panelCron.delete", name, "");
  printSuccess("panel_cron", std::vector<Row>{Row{{"name", name}}},
               "task " + quote(name) + " deleted");
}

}  // namespace

constexpr Flag kFlags[] = {{"name", FlagType::String, "", "task name"}};

extern constexpr Command kPanelCronDelete{"panelCron delete", "Delete a task", kFlags, run};

}  // namespace quorix::cmd
