#pragma once
// The periodic tasks: rows of the table panel_cron, each one of this
// program's own administration commands, run by the cron daemon from one
// file regenerated whole from the table after every change.
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "store/store.h"

namespace quorix::panelcron {

inline constexpr const char* kCronDPath = "/etc/cron.d/quorix-panel";
// The file of earlier releases, removed after every successful write.
inline constexpr const char* kLegacyCron = "/etc/cron.d/quorix";
inline constexpr const char* kLogDir = "/quorix/logs";
inline constexpr const char* kBinary = "/usr/local/bin/quorix";

struct Job {
  std::string name, schedule, command, state;
};

// The default tasks, in the order they are seeded.
const std::vector<Job>& defaults();

// A default command of an earlier release that seeding replaces, as long as
// the operator left it unchanged.
struct LegacyCommand {
  std::string name, oldCommand, newCommand;
};
const std::vector<LegacyCommand>& legacyCommands();

// Where a task's output goes: kLogDir/panel-cron-<name>.log.
std::string logPath(std::string_view name);

// A task name: a lowercase letter, then up to 49 lowercase letters, digits or
// hyphens, so it also makes a plain log file name.
bool validName(std::string_view name);

// Five cron fields joined by single blanks, each a list of N, N-M or "*"
// (the last two with an optional /S), within the field's bounds. Cron drops
// the whole file for one line it cannot read, so anything it would refuse is
// refused here.
bool validSchedule(std::string_view schedule);

// Why a command cannot be a task; the text is shown to the user.
class InvalidCommand : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// Throws InvalidCommand unless `command` is plain words the administrators'
// panel may run, other than the scheduled tasks' own commands.
void validCommand(std::string_view command);

// What keeps a stored task out of the cron file: "" when its name, schedule
// and command pass the checks the commands make, else a fixed reason. A
// line feed in any of them would add a line that cron runs as root.
std::string rowProblem(const Job& job);

// Brings in the default tasks that are missing and replaces the legacy
// commands; answers the names created, in default order. Throws DbError.
std::vector<std::string> seed(store::Db& db);

// The whole cron file for the given enabled tasks.
std::string render(const std::vector<Job>& jobs);

// Moves the finished temporary file over the cron file; throws
// std::system_error. Replaceable so tests can make the last step fail.
using RenameFn = std::function<void(const std::string& from, const std::string& to)>;
RenameFn& renameFile();

// Rewrites the cron file from the enabled tasks and removes the legacy file.
// A task failing rowProblem is left out and recorded (core/skipped_rows.h).
// Throws DbError or std::runtime_error; on failure the old file stays.
void sync(store::Db& db);

// For the commands.

// validSchedule and validCommand as "validation_error" / "invalid_schedule"
// and "invalid_command".
void requireSchedule(const std::string& schedule);
void requireCommand(const std::string& command);
// sync, with a failure as "system_error" / "panel_cron_sync_failed".
void apply(store::Db& db);
// The id of the task with exactly this name, else "not_found" /
// "panel_cron_not_found".
std::string find(store::Db& db, const std::string& name);
// Sets a task's state ("enable" or "disable"), rewrites the file and writes
// the journal row panelCron.<state>.
void setState(store::Db& db, const std::string& name, const std::string& state);

// What `db migrate` does for the tasks when run as root: seed, then sync, on
// a handle of its own, its outcome added to the two lists.
void migrate(std::vector<std::string>& applied, std::vector<std::string>& warnings);

}  // namespace quorix::panelcron
