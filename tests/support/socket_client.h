#pragma once
#include <sys/types.h>

#include <string>

namespace quorix::testing {

// Connects to a Unix socket as another user (a forked client that drops to
// uid/gid; 0 stays root), sends `request`, shuts its writing half unless
// `keepOpen`, and returns the reply ("connect failed" when refused).
std::string askAs(const std::string& path, uid_t uid, gid_t gid, const std::string& request,
                  bool keepOpen = false);

}  // namespace quorix::testing
