#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>

#include "core/file.h"
#include "core/skipped_rows.h"
#include "core/strings.h"
#include "panelcron/panelcron.h"

namespace quorix::panelcron {

namespace {

// Held from reading the table to the rename: two rewrites at once must
// leave the later reading in place, or a task just disabled keeps running.
constexpr const char* kLockName = "quorix_panel_cron";
constexpr int kLockSeconds = 60;

[[noreturn]] void fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// The tasks' shell opens their logs with ">>", which fails (and with it the
// task) when the directory is missing. What is created gets 0755 whatever
// the umask, so the panels' services can read the logs.
void makeLogDir() {
  std::string path;
  for (std::string_view part : split(std::string_view(kLogDir).substr(1), '/')) {
    path += "/" + std::string(part);
    bool made = ::mkdir(path.c_str(), 0755) == 0;
    if (!made && errno != EEXIST) fail("mkdir " + path);
    UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0) fail("open " + path);
    if (made && ::fchmod(dir.get(), 0755) != 0) fail("chmod " + path);
  }
}

// Cron ignores names holding a dot, so it never reads the file half written;
// it also ignores group- or world-writable files, hence 0644 exactly.
void write(const std::string& text) {
  std::string dir = std::filesystem::path(kCronDPath).parent_path();
  writeTemporary(dir + "/.quorix-panel-XXXXXX", text, 0644, [](const std::string& temporary) {
    makeLogDir();
    renameFile()(temporary, kCronDPath);
  });
  if (::unlink(kLegacyCron) != 0 && errno != ENOENT) fail(std::string("remove ") + kLegacyCron);
}

}  // namespace

RenameFn& renameFile() {
  static RenameFn fn = [](const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) fail("rename " + from + " to " + to);
  };
  return fn;
}

void sync(store::Db& db) {
  std::optional<store::NamedLock> held;
  try {
    held.emplace(db, kLockName, kLockSeconds);
  } catch (const store::NamedLock::Busy&) {
    throw std::runtime_error("another rewrite of the cron file is still running; try again");
  }
  store::Result r = db.query(
      "SELECT id, name, schedule, command FROM panel_cron WHERE state = 'enable'"
      " ORDER BY created_at, name");
  std::vector<Job> jobs;
  std::vector<skipped::Row> left;
  for (const auto& row : r.rows) {
    Job job{row[1].value_or(""), row[2].value_or(""), row[3].value_or(""), "enable"};
    if (std::string why = rowProblem(job); !why.empty())
      left.push_back({"panel_cron", row[0].value_or(""), why});
    else
      jobs.push_back(std::move(job));
  }
  write(render(jobs));
  skipped::leftOut(kCronDPath, left);
}

}  // namespace quorix::panelcron
