#pragma once
#include <map>
#include <string>
#include <vector>

namespace quorix::testing {

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs a program with `args`, feeding `input` on its standard input; extra
// environment entries override the test's own.
RunResult runProgram(const std::vector<std::string>& argv, const std::string& input = "",
                     const std::map<std::string, std::string>& env = {});

// Runs the built quorix binary.
RunResult quorix(const std::vector<std::string>& args, const std::string& input = "",
                 const std::map<std::string, std::string>& env = {});

// Starts a long-running program (argv[0] a full path) in the background,
// its standard output and error into `log`. The caller ends it by the pid
// answered (-1 when it could not be started).
int startDaemon(const std::vector<std::string>& argv, const std::string& log);

// A loopback port nothing in this node listens on right now, -1 when none
// could be had.
int freeLoopbackPort();

// Runs a program in another node of the rig (cli, lan, or srv itself).
RunResult inNode(const std::string& node, const std::vector<std::string>& args,
                 const std::string& input = "");

}  // namespace quorix::testing
