#include "support/sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "core/strings.h"

namespace quorix::testing {

// A socket of another rig node. Tests run inside srv, where the rig's state
// dir is bound too; it records each node's holder as "PID STARTTIME". A
// socket stays in the network namespace it was made in, so this thread joins
// the node's namespace just for socket() and comes back: no helper process,
// no tool, and the socket then talks from that node.
UniqueFd socketInNode(const std::string& node, int type) {
  const char* dir = std::getenv("QUORIX_RIG_DIR");
  if (!dir) throw std::runtime_error("QUORIX_RIG_DIR is not set");
  std::ifstream pidFile(std::string(dir) + "/pids/" + node + ".holder");
  std::string pid, start;
  if (!(pidFile >> pid >> start)) throw std::runtime_error("no holder recorded for node " + node);
  // A recycled pid would put the socket in some other namespace.
  std::string stat = readFile("/proc/" + pid + "/stat").value_or("");
  auto fields = split(stat.substr(std::min(stat.size(), stat.rfind(") ") + 2)), ' ');
  if (fields.size() < 20 || fields[19] != start)
    throw std::runtime_error("node " + node + " is not running");
  UniqueFd target(::open(("/proc/" + pid + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC));
  UniqueFd home(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
  if (target.get() < 0 || home.get() < 0 || ::setns(target.get(), CLONE_NEWNET) != 0)
    throw std::runtime_error("cannot enter the network of node " + node);
  int s = ::socket(AF_INET, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  // Staying in the wrong namespace would make every later check lie.
  if (::setns(home.get(), CLONE_NEWNET) != 0) std::abort();
  if (s < 0) throw std::runtime_error("socket in node " + node + " failed");
  return UniqueFd(s);
}

sockaddr_in inet(const char* addr, int port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, addr, &sa.sin_addr);
  return sa;
}

bool connects(const UniqueFd& s, const char* addr, int port, int waitMs) {
  sockaddr_in sa = inet(addr, port);
  if (::connect(s.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) return true;
  if (errno != EINPROGRESS) return false;
  pollfd p{s.get(), POLLOUT, 0};
  if (::poll(&p, 1, waitMs) != 1) return false;
  int err = 0;
  socklen_t len = sizeof err;
  ::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &err, &len);
  return err == 0;
}

UniqueFd listenOn(const char* addr, int port) {
  UniqueFd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int one = 1;
  ::setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa = inet(addr, port);
  if (::bind(s.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::listen(s.get(), 8) != 0)
    throw std::runtime_error("cannot listen on " + std::string(addr));
  return s;
}

}  // namespace quorix::testing
