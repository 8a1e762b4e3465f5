// The machine snapshot with the system answered by the test: the CPU share
// from two readings of /proc/stat, and each figure's failure wrapped.
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <system_error>

#include "sysinfo/sysinfo.h"

namespace quorix::sysinfo {
namespace {

// One aggregate "cpu " line and one per-core line. Handing the same text out twice means no CPU
// time has passed between the readings.
constexpr const char* kStat = "cpu  100 0 50 1000 40 0 0 0 0 0\ncpu0 100 0 50 1000 40 0 0 0 0 0\n";

// Swaps sysinfo's hooks (run, readFile, statFs, sleep, assignable through the references they
// return) for fakes. TearDown puts the saved ones back so later tests see the real hooks.
class Collect : public ::testing::Test {
 public:
  void SetUp() override {
    // The current hooks must be saved before answer() replaces them.
    saved_ = {run(), readFile(), statFs(), sleep()};
    answer();
  }
  void TearDown() override {
    run() = saved_.run;
    readFile() = saved_.read;
    statFs() = saved_.stat;
    sleep() = saved_.sleep;
  }

  // A healthy machine.
  void answer() {
    // Paths missing from this map throw the same ENOENT system_error a missing file would.
    files = {{"/proc/uptime", "12345.67 999.0\n"},
             {"/proc/loadavg", "0.50 0.25 0.10 1/100 4242\n"},
             {"/proc/meminfo", "MemTotal:       2048 kB\nMemFree: 10 kB\nMemAvailable:   512 kB\n"},
             {"/etc/os-release", "NAME=Debian\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"},
             {"/proc/cpuinfo", "processor\t: 0\nmodel name\t: Test CPU @ 2.0GHz\n"}};
    // Readings are handed out in order. A third read throws, which catches collect reading
    // /proc/stat more than twice.
    statReadings = {kStat, kStat};
    readFile() = [this](const std::string& path) -> std::string {
      if (path == "/proc/stat") {
        if (statReadings.empty()) throw std::runtime_error("read /proc/stat too often");
        std::string next = statReadings.front();
        statReadings.erase(statReadings.begin());
        return next;
      }
      auto it = files.find(path);
      if (it == files.end()) throw std::system_error(ENOENT, std::generic_category(), path);
      return it->second;
    };
    // "uname -r" answers the kernel, any other uname answers the architecture, and every other
    // tool answers "kvm".
    run() = [](const std::vector<std::string>& args) {
      proc::Output out;
      out.started = true;
      out.status = 0;
      out.out = args[0] == "uname" ? (args[1] == "-r" ? "6.1.0-test\n" : "x86_64\n") : "kvm\n";
      return out;
    };
    // 1000 blocks of 4096 bytes, 400 free but only 300 available to non-root users.
    statFs() = [](const std::string&, struct statvfs* st) {
      *st = {};
      st->f_frsize = 4096;
      st->f_blocks = 1000;
      st->f_bfree = 400;
      st->f_bavail = 300;
      return 0;
    };
    sleep() = [this](std::chrono::milliseconds d) {
      paused = d;
      // The number of readings taken before the pause: 2 minus the readings still queued.
      pausedAfterReadings = 2 - statReadings.size();
    };
  }

  std::map<std::string, std::string> files;
  std::vector<std::string> statReadings;
  std::chrono::milliseconds paused{0};
  size_t pausedAfterReadings = 0;

 private:
  struct {
    RunFn run;
    ReadFn read;
    StatFsFn stat;
    SleepFn sleep;
  } saved_;
};

TEST_F(Collect, FillsEveryFigure) {
  Info info;
  collect(info);
  EXPECT_EQ(info.os, "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(info.kernel, "6.1.0-test");
  EXPECT_EQ(info.architecture, "x86_64");
  EXPECT_EQ(info.platform, "kvm");
  EXPECT_EQ(info.cpuModel, "Test CPU @ 2.0GHz");
  EXPECT_GT(info.cpuCores, 0);
  EXPECT_EQ(info.uptimeSeconds, 12345);
  EXPECT_EQ(info.loadAvg1, 0.5);
  EXPECT_EQ(info.loadAvg5, 0.25);
  EXPECT_EQ(info.loadAvg15, 0.1);
  EXPECT_EQ(info.memTotalBytes, 2048u * 1024);
  // Used memory is total minus available: 2048 − 512 = 1536 kB.
  EXPECT_EQ(info.memUsedBytes, 1536u * 1024);
  EXPECT_EQ(info.diskTotalBytes, 4096u * 1000);
  // The space kept for root counts as used.
  EXPECT_EQ(info.diskUsedBytes, 4096u * 700);
  EXPECT_EQ(paused, kCpuSamplePause);
  // One reading before the pause and one after it.
  EXPECT_EQ(pausedAfterReadings, 1u);
}

// Against kStat, the first case's deltas are user 30, system 10, idle 120 and iowait 0: 40 busy
// out of 160 makes 25 percent.
TEST_F(Collect, CpuShareBetweenTwoReadings) {
  struct Case {
    const char* name;
    const char* after;
    double percent;
  } cases[] = {
      {"a quarter busy", "cpu  130 0 60 1120 40 0 0 0 0 0\n", 25},
      {"nothing elapsed", kStat, 0},
      // iowait went back by 3 while idle went on: the busy difference is
      // negative; unsigned it wraps into a share of quintillions.
      {"iowait going back", "cpu  102 0 50 1100 37 0 0 0 0 0\n", 0},
      {"iowait going back more than the rest went on", "cpu  102 0 50 1000 30 0 0 0 0 0\n", 0},
      {"idle going back", "cpu  120 0 50 995 40 0 0 0 0 0\n", 100},
  };
  for (const Case& c : cases) {
    // Every case starts from kStat and ends on its own second reading.
    statReadings = {kStat, c.after};
    Info info;
    collect(info);
    EXPECT_DOUBLE_EQ(info.cpuPercent, c.percent) << c.name;
  }
}

TEST_F(Collect, MemoryWithoutAvailableIsAllUsed) {
  // Without a MemAvailable line all memory counts as used; 1000 kB × 1024 gives 1024000 bytes.
  files["/proc/meminfo"] = "MemTotal: 1000 kB\nMemFree: 900 kB\n";
  Info info;
  collect(info);
  EXPECT_EQ(info.memUsedBytes, info.memTotalBytes);
  EXPECT_EQ(info.memTotalBytes, 1024000u);
}

TEST_F(Collect, ToolsThatFailLeaveTheirFieldsEmpty) {
  struct Case {
    bool started;
    int status;
    const char* out;
    const char* platform;
  } cases[] = {
      {true, 1, "none\n", "none"},  // bare metal: said with status 1
      {true, 0, "", "unknown"},
      {false, -1, "", "unknown"},  // not installed
  };
  for (const Case& c : cases) {
    // uname fails with status 1 in every case, leaving kernel and architecture empty, while the
    // platform tool's outcome varies from case to case.
    run() = [&c](const std::vector<std::string>& args) {
      proc::Output out;
      out.started = c.started;
      out.status = args[0] == "uname" ? 1 : c.status;
      out.out = args[0] == "uname" ? "6.1.0-test\n" : c.out;
      return out;
    };
    // Each collect consumes two readings, so the queue is refilled.
    statReadings = {kStat, kStat};
    Info info;
    collect(info);
    EXPECT_EQ(info.platform, c.platform);
    EXPECT_EQ(info.kernel, "");
    EXPECT_EQ(info.architecture, "");
    EXPECT_EQ(info.memTotalBytes, 2048u * 1024) << "the figures go on";
  }
}

// Each case breaks one input and expects an Error whose message names the figure. In every case
// the kernel has already been filled and the disk total is still 0.
TEST_F(Collect, AFigureThatCannotBeReadStopsTheRest) {
  struct Case {
    std::function<void(Collect&)> breakIt;
    const char* message;
  } cases[] = {
      {[](Collect& t) { t.files["/proc/uptime"] = " \n"; },
       "reading uptime: unexpected /proc/uptime content: \" \\n\""},
      {[](Collect& t) { t.files.erase("/proc/loadavg"); },
       "reading load average: /proc/loadavg: No such file or directory"},
      {[](Collect& t) { t.files["/proc/loadavg"] = "0.1 0.2\n"; },
       "reading load average: unexpected /proc/loadavg content: \"0.1 0.2\\n\""},
      {[](Collect& t) {
         // Only a per-core line, with no aggregate "cpu " line.
         t.statReadings = {"cpu0 1 2 3 4 5\n", kStat};
       },
       "reading CPU usage: no \"cpu \" line found in /proc/stat"},
      {[](Collect& t) {
         // The second reading holds a word that is not a number.
         t.statReadings = {kStat, "cpu 1 2 x 4 5\n"};
       },
       "reading CPU usage: invalid number \"x\""},
      {[](Collect& t) { t.files["/proc/meminfo"] = "MemTotal: 12x kB\n"; },
       "reading memory usage: invalid number \"12x\""},
      {[](Collect& t) {
         // Like statvfs, the fake reports failure through errno; EACCES appears as "Permission
         // denied".
         statFs() = [](const std::string&, struct statvfs*) {
           errno = EACCES;
           return -1;
         };
       },
       "reading disk usage: /: Permission denied"},
  };
  for (Case& c : cases) {
    // Healthy fakes come back before each case, because the previous case may have replaced statFs
    // or changed files.
    answer();
    c.breakIt(*this);
    Info info;
    try {
      collect(info);
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_EQ(info.kernel, "6.1.0-test") << "text fields come first";
    EXPECT_EQ(info.diskTotalBytes, 0u) << c.message;
  }
}

}  // namespace
}  // namespace quorix::sysinfo
