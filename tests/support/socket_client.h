#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

#include "core/file.h"

namespace quorix::testing {

// Connects to a Unix socket as another user (a forked client that drops to
// uid/gid; 0 stays root), sends `request`, shuts its writing half unless
// `keepOpen`, and returns the reply ("connect failed" when refused).
std::string askAs(const std::string& path, uid_t uid, gid_t gid, const std::string& request,
                  bool keepOpen = false);

// Sends every request at once, as one client process running as uid/gid:
// all connections are made and their requests sent before any reply is
// read. The replies in the order of the requests.
std::vector<std::string> askManyAs(const std::string& path, uid_t uid, gid_t gid,
                                   const std::vector<std::string>& requests);

// A connection made as another user, with `request` sent and the writing
// half shut, handed to the test, which reads the reply when it likes (or
// never); -1 when the connection is refused.
UniqueFd connectAs(const std::string& path, uid_t uid, gid_t gid, const std::string& request);

// A client process running as uid/gid that opens `count` connections and
// holds them without sending anything, as a flood of idle clients does.
// Returns once every connect has returned; the connections stay until the
// process is ended by its pid.
struct IdleFlood {
  pid_t pid = -1;
  int connected = 0;  // connects that succeeded
};
IdleFlood holdIdleConnections(const std::string& path, uid_t uid, gid_t gid, int count);

}  // namespace quorix::testing
