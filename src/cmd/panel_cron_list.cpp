/*
 * Implements "panelCron list". It reads every task ordered by creation time, then name. Each task
 * gets an item holding its id, its command split into words, the command prefixed with
 * panelcron::kBinary, its log path and its state, plus a tab-separated text line.
 */
#include "cmd/command.h"
#include "cmd/output.h"
#include "core/strings.h"
#include "panelcron/panelcron.h"
#include "store/store.h"

namespace quorix::cmd {

namespace {

void run(const Args&) {
  store::Db db = store::openDb();
  store::Result r = store::queryOrFail(db,
                                       "SELECT id, name, schedule, command, state FROM panel_cron"
                                       " ORDER BY created_at, name");
  std::vector<Row> items;
  std::vector<std::string> lines;
  for (const auto& row : r.rows) {
    // Null columns become empty strings, so a row is never skipped.
    std::string id = row[0].value_or(""), name = row[1].value_or(""),
                schedule = row[2].value_or(""), command = row[3].value_or(""),
                state = row[4].value_or("");
    Row words = Row::array();
    // The command is split at single spaces. For example, "backup database create --keep=7" gives
    // the four args "backup", "database", "create", "--keep=7".
    for (std::string_view w : split(command, ' ')) words.push_back(std::string(w));
    items.push_back(Row{{"id", id},
                        {"args", words},
                        {"command", std::string(panelcron::kBinary) + " " + command},
                        {"log", panelcron::logPath(name)},
                        {"name", name},
                        {"schedule", schedule},
                        {"state", state}});
    // The text line shows the stored command without the kBinary prefix.
    lines.push_back(name + "\t" + schedule + "\t" + command + "\t" + state);
  }
  printSuccess("panel_cron", items, lines);
}

}  // namespace

extern constexpr Command kPanelCronList{"panelCron list", "List the tasks", {}, run};

}  // namespace quorix::cmd
