#pragma once
// Inside the package: running the database's own tools, and the one form of
// a failed system call.
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "core/process.h"

namespace quorix::dbbackup {

// `what` and the system's reason for errno `err`.
std::runtime_error failed(const std::string& what, int err);

// Runs the first of `names` found, with the connection from `cfg` and the
// database name, streaming as `io` says. The password goes in the tool's
// environment only, never on a command line other users can read. No time
// limit of its own: a large database takes what it takes, and the broker
// ends a request that outlives its limit. A failure throws "TOOL: RUN
// ERROR: " and `describe` of its standard error.
void runTool(const std::vector<std::string>& names, const config::Config& cfg,
             const std::vector<std::string>& options, proc::Streaming io,
             const std::function<std::string(std::string_view)>& describe);

}  // namespace quorix::dbbackup
