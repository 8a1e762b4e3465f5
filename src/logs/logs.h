#pragma once
// The logs an operator may read from the panel: the program's own files,
// a few server files and the broker's journal. The list is worked out afresh
// on every call, and a name given by a caller is only ever looked up in it,
// so no caller chooses a path or a unit.
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/process.h"

namespace quorix::logs {

struct Source {
  std::string name;
  std::string path;  // empty for a journal
  std::string unit;  // empty for a file
  std::int64_t size = 0;
  std::string modified;  // RFC 3339 in UTC; empty for a journal or an unreadable file
};

// The program's log directory (the scheduled tasks write there).
inline constexpr const char* kDir = "/quorix/logs";
inline constexpr const char* kNamePattern = "^[a-z0-9][a-z0-9-]{0,60}$";

struct Extra {
  std::string_view name, path;
};
inline constexpr Extra kExtras[] = {{"nginx-error", "/var/log/nginx/error.log"},
                                    {"fail2ban", "/var/log/fail2ban.log"}};

struct Journal {
  std::string_view name, unit;
};
inline constexpr Journal kJournals[] = {{"broker", "quorix-broker"}};

// No source of that name.
class Unknown : public std::runtime_error {
 public:
  Unknown() : std::runtime_error("unknown log source") {}
};

// A source that could not be listed or read.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a tool run gets besides its arguments.
struct RunIo {
  int file = -1;  // the opened log, which the tool reads as /dev/fd/3
  // Standard output as it comes; collected in the result's `out` when empty.
  std::function<void(std::string_view)> output;
};
// Runs `name` with `args` and waits; standard error comes back in `err`.
// Replaceable so tests can answer for the tools.
using RunFn = std::function<proc::Output(const std::string& name,
                                         const std::vector<std::string>& args, const RunIo& io)>;
RunFn& run();

// Every source, sorted by name. Throws Error.
std::vector<Source> list();
// The source of that name; throws Unknown (also for a malformed name) or
// Error.
Source find(const std::string& name);
// The last `n` lines. Throws Error.
std::vector<std::string> tail(const Source& source, int n);
// At most `limit` lines holding `query` (one line of plain text), the most
// recent ones, in order; a file's carry their line number and ":". Throws
// Error.
std::vector<std::string> search(const Source& source, const std::string& query, int limit);

// For the commands: the source named by --source, or the AppError to print.
Source resolveLog(const std::string& name);

}  // namespace quorix::logs
