#include "cmd/command.h"
#include "cmd/output.h"
#include "panelcron/panelcron.h"
#include "store/store.h"

namespace quorix::cmd {

namespace {

// Implements "panelCron seed". panelcron::seed adds the missing default tasks and returns their
// names; any exception from it is reported as insert_failed. apply then rewrites the cron file,
// even when nothing was created.
void run(const Args&) {
  store::Db db = store::openDb();
  std::vector<std::string> created;
  try {
    created = panelcron::seed(db);
  } catch (const std::exception& e) {
    throw store::dbError("insert_failed", e);
  }
  panelcron::apply(db);
  // An empty list is printed as null rather than an empty array, with the text "0 default task(s)
  // created".
  Row item{{"created", created.empty() ? Row(nullptr) : Row(created)}};
  printSuccess("panel_cron", std::vector<Row>{item},
               std::to_string(created.size()) + " default task(s) created");
}

}  // namespace

extern constexpr Command kPanelCronSeed{
    "panelCron seed", "Create the missing default tasks and rewrite the cron file", {}, run};

}  // namespace quorix::cmd
