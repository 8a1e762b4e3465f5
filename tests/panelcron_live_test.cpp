// The real cron daemon takes the file the tasks are written to: the enabled
// tasks run at the next minute and log their lines, although cron's PATH
// lacks the directories of tc and nft; a disabled task does not run.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/file.h"
#include "panelcron/panelcron.h"
#include "support/live.h"

namespace quorix::testing {
namespace {

// `cron -f` in this test's mount namespace, so it reads the test's
// /etc/cron.d and its jobs see the test's /quorix; ended by its pid.
class CronDaemon {
 public:
  explicit CronDaemon(const std::string& log) : pid_(startDaemon({"/usr/sbin/cron", "-f"}, log)) {}
  ~CronDaemon() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  pid_t pid_ = -1;
};

class PanelCronLive : public LiveNetwork {};

std::string logOf(const std::string& name) {
  return readFile(panelcron::logPath(name)).value_or("");
}

TEST_F(PanelCronLive, CronRunsTheEnabledTasksAtTheNextMinute) {
  if (!std::filesystem::exists("/usr/sbin/cron")) GTEST_SKIP() << "cron is not installed";
  // Only the tasks under test may run in this minute: the node's own cron
  // files are hidden in the test's /etc.
  for (const auto& e : std::filesystem::directory_iterator("/etc/cron.d"))
    std::filesystem::remove(e.path());
  writeFile("/etc/crontab", "");
  for (auto [name, command] :
       {std::pair{"collect", "wireguard collect"}, std::pair{"shape", "wireguard shape"},
        std::pair{"idle", "wireguard collect"}})
    ASSERT_EQ(ok({"panelCron", "create", std::string("--name=") + name, "--schedule=* * * * *",
                  std::string("--command=") + command})["success"],
              true);
  ASSERT_EQ(ok({"panelCron", "disable", "--name=idle"})["success"], true);
  std::string file = readFile(panelcron::kCronDPath).value_or("");
  ASSERT_NE(file.find("root /usr/local/bin/quorix wireguard shape"), std::string::npos) << file;
  ASSERT_EQ(file.find("panel-cron-idle"), std::string::npos) << file;

  // The ruleset as the database asks for it, so the collections find
  // nothing to repair and print their one line.
  ASSERT_EQ(ok({"firewall", "sync"})["success"], true);
  CronDaemon cron("/run/quorix/cron.log");
  ASSERT_GT(cron.pid(), 0);
  // One minute boundary at most, plus the tasks' own run.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  auto done = [] {
    return logOf("collect").find('\n') != std::string::npos &&
           logOf("shape").find('\n') != std::string::npos;
  };
  while (!done() && cron.running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(done()) << "cron: " << readFile("/run/quorix/cron.log").value_or("")
                      << "\ncollect: " << logOf("collect") << "\nshape: " << logOf("shape");
  const std::string collected = logOf("collect"), shaped = logOf("shape");
  for (std::string_view line : split(trim(collected), '\n'))
    EXPECT_EQ(line, "0 device(s) updated, 0 new session(s)");
  for (std::string_view line : split(trim(shaped), '\n')) EXPECT_EQ(line, "speed caps applied");
  // Every task of a minute starts at once: the disabled one would have
  // opened its log by now.
  EXPECT_FALSE(std::filesystem::exists(panelcron::logPath("idle")));
}

}  // namespace
}  // namespace quorix::testing
