// The tool runner: a tool that answers line by line while it is still being
// fed, a tool that never ends, and a tool that leaves something behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "core/process.h"
#include "core/strings.h"

namespace quorix::proc {
namespace {

using std::chrono::milliseconds;

size_t lines(const std::string& s) {
  return static_cast<size_t>(std::count(s.begin(), s.end(), '\n'));
}

// True once the process is gone or only a zombie waiting for its parent.
bool ended(const std::string& pid) {
  for (int i = 0; i < 200; i++) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string self, comm, state;
    if (!(stat >> self >> comm >> state) || state == "Z") return true;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return false;
}

// `tc -force -batch -` prints an error for every line it refuses: with
// thousands of lines its output fills the pipe long before it has read all
// of its input.
TEST(Process, ToolAnsweringEveryLineWhileFedDoesNotStall) {
  std::string input;
  for (int i = 0; i < 5000; i++)
    input += "class add dev wg0 parent 1: classid 1:" + std::to_string(i + 10) +
             " htb rate 20000kbit ceil 20000kbit\n";
  const std::string echo =
      "while IFS= read -r l; do echo \"Error: $l\"; echo \"warning: $l\" >&2; done";
  struct Case {
    Streams streams;
    size_t outLines, errLines;
  } cases[] = {{Streams::Apart, 5000, 5000}, {Streams::Combined, 10000, 0}};
  for (const Case& c : cases) {
    Output r = run({"sh", "-c", echo}, input, c.streams, std::chrono::minutes(1));
    EXPECT_TRUE(r.ok()) << r.failure();
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(lines(r.out), c.outLines);
    EXPECT_EQ(lines(r.err), c.errLines);
  }
}

// The same with the real tc: every line of a batch for a missing device
// fails, and tc -force says so for each while it still reads the rest.
TEST(Process, RealTcRefusingAWholeBatchDoesNotStall) {
  if (findTool("tc").empty()) GTEST_SKIP() << "tc is not installed";
  std::string batch;
  for (int i = 0; i < 5000; i++)
    batch += "class add dev quorix-absent parent 1: classid 1:" + std::to_string(i + 10) +
             " htb rate 20000kbit ceil 20000kbit\n";
  Output r =
      run({"tc", "-force", "-batch", "-"}, batch, Streams::Combined, std::chrono::minutes(2));
  EXPECT_FALSE(r.timedOut);
  EXPECT_TRUE(r.started);
  EXPECT_NE(r.status, 0);
  EXPECT_GE(lines(r.out), 5000u) << r.out.substr(0, 300);
}

TEST(Process, ToolThatNeverEndsIsKilledAtTheLimit) {
  struct Case {
    std::string script;
  } cases[] = {
      {"echo $$; exec sleep 1000"},
      // What it started still holds the output: the run ends all the same.
      {"sleep 1000 & echo $!; wait"},
  };
  for (const Case& c : cases) {
    Output r = run({"sh", "-c", c.script}, "", Streams::Apart, milliseconds(300));
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.timedOut);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.failure(), "timed out");
    std::string pid = trimmed(r.out);
    ASSERT_FALSE(pid.empty()) << c.script;
    ::kill(std::stoi(pid), SIGKILL);
    EXPECT_TRUE(ended(pid));
  }
}

TEST(Process, ToolIsNotWaitedForThroughWhatItLeftHoldingTheOutput) {
  // wg-quick leaves a daemon behind; the run ends with the tool itself.
  Output r = run({"sh", "-c", "sleep 30 & echo $!; exit 3"}, "", Streams::Combined,
                 std::chrono::seconds(20));
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.failure(), "exit status 3");
  std::string left = trimmed(r.out);
  ASSERT_FALSE(left.empty());
  ::kill(std::stoi(left), SIGKILL);
}

// ssh and rsync exit with 255 when the connection fails: that is a status,
// not a signal, whatever its number.
TEST(Process, HighExitStatusesAreNotTakenForSignals) {
  struct Case {
    const char* script;
    const char* failure;
  } cases[] = {{"exit 255", "exit status 255"},
               {"exit 130", "exit status 130"},
               {"kill -TERM $$", "signal 15"}};
  for (const Case& c : cases)
    EXPECT_EQ(run({"sh", "-c", c.script}, "", Streams::Combined).failure(), c.failure) << c.script;
}

// The broker ends a command at its time limit by killing its process group;
// the tools the command runs must be in it.
TEST(Process, ToolStaysInTheCallersProcessGroup) {
  Output r = run({"sh", "-c", "cut -d' ' -f5 /proc/$$/stat"});
  ASSERT_TRUE(r.ok()) << r.failure();
  EXPECT_EQ(trimmed(r.out), std::to_string(::getpgrp()));
}

TEST(Process, OutputWrittenJustBeforeExitIsKept) {
  Output r = run({"sh", "-c", "head -c 1000000 /dev/zero; echo tail >&2"}, "", Streams::Apart,
                 std::chrono::minutes(1));
  EXPECT_TRUE(r.ok()) << r.failure();
  EXPECT_EQ(r.out.size(), 1000000u);
  EXPECT_EQ(r.err, "tail\n");
}

// A dump or a restore is larger than memory should hold: both ends stream,
// and the password reaches the tool's environment only.
TEST(Process, StreamsBothWaysAndAddsTheEnvironmentToTheToolOnly) {
  const size_t total = 20u << 20;
  size_t given = 0, seen = 0, largest = 0;
  Streaming io;
  io.input = [&](char* buf, size_t size) {
    size_t n = std::min(size, total - given);
    std::fill(buf, buf + n, 'x');
    given += n;
    return n;
  };
  io.output = [&](std::string_view piece) {
    seen += piece.size();
    largest = std::max(largest, piece.size());
  };
  io.env = {"QUORIX_TEST_SECRET=s3cret"};
  Output r =
      run({"sh", "-c", "echo \"$QUORIX_TEST_SECRET\" >&2; cat"}, io, std::chrono::minutes(1));
  EXPECT_TRUE(r.ok()) << r.failure() << r.err;
  EXPECT_EQ(seen, total);
  EXPECT_LE(largest, 65536u);
  EXPECT_TRUE(r.out.empty());
  EXPECT_EQ(r.err, "s3cret\n");
  EXPECT_EQ(std::getenv("QUORIX_TEST_SECRET"), nullptr);
}

TEST(Process, AFailingConsumerEndsTheTool) {
  Streaming io;
  size_t seen = 0;
  io.output = [&](std::string_view piece) {
    seen += piece.size();
    if (seen > (1u << 20)) throw std::runtime_error("disk full");
  };
  io.input = [](char*, size_t) { return size_t(0); };
  std::string pidFile = "/tmp/quorix-process-test." + std::to_string(::getpid());
  EXPECT_THROW(
      run({"sh", "-c", "echo $$ > " + pidFile + "; exec yes"}, io, std::chrono::minutes(1)),
      std::runtime_error);
  std::string pid;
  std::ifstream(pidFile) >> pid;
  ::unlink(pidFile.c_str());
  ASSERT_FALSE(pid.empty());
  EXPECT_TRUE(ended(pid)) << "the tool is killed, not left writing";
}

}  // namespace
}  // namespace quorix::proc
