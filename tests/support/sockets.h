#pragma once
// TCP probes between the rig's nodes: a socket made in another node's network
// namespace, a listener in this one, and whether a connection gets through.
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

#include "core/file.h"

namespace quorix::testing {

// A non-blocking socket that talks from another rig node (cli, lan).
UniqueFd socketInNode(const std::string& node, int type = SOCK_STREAM);

sockaddr_in inet(const char* addr, int port);

// Whether a TCP connection from the non-blocking socket `s` completes in time.
// A dropped SYN just goes unanswered, so "no" takes the whole wait.
bool connects(const UniqueFd& s, const char* addr, int port, int waitMs);

// A listener in this process's node (srv); the kernel completes handshakes
// for it without accept().
UniqueFd listenOn(const char* addr, int port);

}  // namespace quorix::testing
