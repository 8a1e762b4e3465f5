#pragma once
// Running the system's tools. Every tool call of the program goes through
// run(); the packages hold it behind their own replaceable operations.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quorix::proc {

struct Output {
  bool started = false;   // false: the tool could not be run at all
  bool timedOut = false;  // killed at the time limit
  int status = -1;        // exit status, or 128 + signal
  bool signaled = false;  // ended by a signal, the time limit's included (an exit status
                          // may be 128 or more too)
  std::string out;        // standard output (and error, when combined)
  std::string err;        // standard error, when kept apart
  bool ok() const { return started && status == 0; }
  // "exit status 1", "signal 9", "timed out", or why it could not start, as a
  // run error reads.
  std::string failure() const;
};

// The directories searched for tools, whatever PATH says: cron runs with
// /usr/bin:/bin, but nft, tc and ip live in /usr/sbin.
inline constexpr const char* kToolPath =
    "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// The full path of a tool, or "" when none of the tool directories has it.
// A name holding "/" is taken as it is.
std::string findTool(std::string_view name);

enum class Streams { Apart, Combined };

// How long one tool may run. A hung wg, nft, tc or ip must fail the command
// (and so release the locks it holds) rather than stall every later change;
// the slowest legitimate run seen, a tc batch of 5,000 classes, takes 1.4 s.
inline constexpr std::chrono::milliseconds kToolLimit = std::chrono::minutes(2);

// Runs args[0] (found with findTool) with `input` on its standard input,
// writing the input while reading the output so neither side can block.
// The tool is killed at the time limit. A descendant that keeps the output
// open is not waited for once the tool itself has ended. Descriptors of this
// process are not inherited.
Output run(const std::vector<std::string>& args, std::string_view input = {},
           Streams streams = Streams::Apart, std::chrono::milliseconds limit = kToolLimit);

// A tool whose input or output is too large to hold: `output` is given each
// piece of standard output as it comes, `input` fills the buffer with the
// next piece of standard input (returning 0 at its end). An exception from
// either kills the tool and is thrown on. `env` entries ("NAME=value") are
// added to the tool's environment only, replacing ours of the same name.
// `file`, when set, is an open descriptor of ours that the tool gets as its
// descriptor 3 (/dev/fd/3): a file checked once here is the file the tool
// reads, whatever its path points at by then.
struct Streaming {
  std::function<void(std::string_view)> output;
  std::function<size_t(char* buffer, size_t size)> input;
  std::vector<std::string> env;
  int file = -1;
};

// Runs args[0] like run(), streaming as `io` says; standard error is kept in
// the result's `err` (and standard output in `out` when `io.output` is
// empty).
Output run(const std::vector<std::string>& args, const Streaming& io,
           std::chrono::milliseconds limit);

// Text with surrounding white space removed, as error messages quote tools.
std::string trimmed(std::string_view s);

}  // namespace quorix::proc
