/*
 * Test clients for Unix-socket servers that must appear as a given user. Each helper forks; the
 * child drops to uid/gid (0 stays root), talks to the socket and passes what it got back through a
 * pipe, while the parent reads the pipe to end-of-file and reaps the child, so the test process
 * itself keeps its identity. askAs makes one request; askManyAs makes every connection before
 * reading any reply and sends the replies back as 8-byte length plus bytes; holdIdleConnections
 * leaves a child holding idle connections; connectAs lets the child connect a socket the parent
 * owns, so the test keeps the connection.
 */
#include "support/socket_client.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quorix::testing {

namespace {

bool dropTo(uid_t uid, gid_t gid) {
  // Groups are dropped first and setgid comes before setuid, because once the uid is no longer
  // root the process can change neither; uid 0 changes nothing.
  return uid == 0 || (setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0);
}

// A client that holds many connections at once: every descriptor it may
// have, then the user's identity.
bool becomeManyConnectionsClient(uid_t uid, gid_t gid) {
  rlimit lim;
  // The soft descriptor limit is raised to the hard limit, so the child can hold as many
  // connections as the system lets it.
  getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = lim.rlim_max;
  setrlimit(RLIMIT_NOFILE, &lim);
  return dropTo(uid, gid);
}

bool connectTo(int fd, const std::string& path) {
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  // A path longer than sun_path is cut short; the zeroed address keeps the last byte 0, so the
  // name always ends.
  strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  return connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

void sendAll(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    // MSG_NOSIGNAL turns a closed peer into a failed send instead of SIGPIPE; on failure the rest
    // of the data is not sent.
    ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
}

std::string readAll(int fd) {
  std::string out;
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

}  // namespace

std::string askAs(const std::string& path, uid_t uid, gid_t gid, const std::string& request,
                  bool keepOpen) {
  int p[2];
  // A failed pipe is reported as the reply text itself.
  if (pipe(p) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    // The directory is entered while still root: a socket inside another
    // root's tree (/proc/PID/root/...) is then reached by its own name.
    size_t slash = path.rfind('/');
    // With the trailing slash kept, "/a/b/s" enters "/a/b/" and connects to "s"; a name without a
    // slash is connected as given from the current directory.
    bool entered = slash == std::string::npos || chdir(path.substr(0, slash + 1).c_str()) == 0;
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // A failed drop exits without writing, so the caller gets an empty reply.
    if (!dropTo(uid, gid)) _exit(2);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (!entered || !connectTo(fd, name)) {
      (void)!write(p[1], "connect failed", 14);
      _exit(0);
    }
    sendAll(fd, request);
    // Shutting the writing half tells the server the request is complete; with keepOpen the server
    // sees no end-of-file and the child reads until the server closes.
    if (!keepOpen) shutdown(fd, SHUT_WR);
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) (void)!write(p[1], buf, static_cast<size_t>(n));
    _exit(0);
  }
  close(p[1]);
  // The pipe reaches end-of-file once the child exits and its write end closes.
  std::string out = readAll(p[0]);
  close(p[0]);
  waitpid(pid, nullptr, 0);
  return out;
}

std::vector<std::string> askManyAs(const std::string& path, uid_t uid, gid_t gid,
                                   const std::vector<std::string>& requests) {
  int p[2];
  if (pipe(p) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    if (!becomeManyConnectionsClient(uid, gid)) _exit(2);
    std::vector<pollfd> conns;
    std::vector<std::string> replies(requests.size());
    // Connections are made and requests sent one at a time, blocking, before any reply is read.
    for (size_t i = 0; i < requests.size(); i++) {
      // Blocking while connecting and sending: a full backlog makes the
      // connect wait its turn rather than fail.
      int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      if (!connectTo(fd, path)) {
        replies[i] = "connect failed";
        close(fd);
        // A failed connection keeps a -1 entry, so replies stay indexed like requests and poll
        // skips it.
        fd = -1;
      } else {
        sendAll(fd, requests[i]);
        shutdown(fd, SHUT_WR);
        // Non-blocking only after sending, so the read loop never stalls on one connection while
        // others have data.
        fcntl(fd, F_SETFL, O_NONBLOCK);
      }
      conns.push_back({fd, POLLIN, 0});
    }
    size_t open = 0;
    for (auto& c : conns) open += c.fd >= 0;
    char buf[65536];
    // A poll error ends the loop early, leaving the replies gathered so far.
    while (open > 0 && poll(conns.data(), conns.size(), -1) >= 0) {
      for (size_t i = 0; i < conns.size(); i++) {
        if (conns[i].fd < 0 || !conns[i].revents) continue;
        ssize_t n = read(conns[i].fd, buf, sizeof buf);
        if (n > 0) {
          replies[i].append(buf, static_cast<size_t>(n));
        } else if (n == 0 || errno != EAGAIN) {
          close(conns[i].fd);
          conns[i].fd = -1;
          open--;
        }
      }
    }
    // Each reply is framed as its length in eight native-order bytes, then its bytes: "ok" goes
    // out as 2 followed by "ok".
    for (const auto& r : replies) {
      uint64_t size = r.size();
      (void)!write(p[1], &size, sizeof size);
      (void)!write(p[1], r.data(), r.size());
    }
    _exit(0);
  }
  close(p[1]);
  std::string all = readAll(p[0]);
  close(p[0]);
  waitpid(pid, nullptr, 0);
  std::vector<std::string> replies;
  size_t off = 0;
  // Fewer than eight bytes left ends decoding, so a child that stopped early yields fewer replies
  // than requests; e.g. frames 2+"ok" and 0 decode to {"ok", ""}.
  while (off + 8 <= all.size()) {
    uint64_t size;
    memcpy(&size, all.data() + off, 8);
    replies.push_back(all.substr(off + 8, size));
    off += 8 + size;
  }
  return replies;
}

IdleFlood holdIdleConnections(const std::string& path, uid_t uid, gid_t gid, int count) {
  int p[2];
  // A failed pipe returns pid -1 with no connections.
  if (pipe(p) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    if (!becomeManyConnectionsClient(uid, gid)) _exit(2);
    int connected = 0;
    for (int i = 0; i < count; i++) {
      int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      // A failed socket(), e.g. at the descriptor limit, stops connecting; a failed connect only
      // skips that one.
      if (fd < 0) break;
      if (connectTo(fd, path)) {
        connected++;
      } else {
        close(fd);
      }
    }
    (void)!write(p[1], &connected, sizeof connected);
    close(p[1]);
    // The child never exits on its own, so its connections stay open until the caller kills it by
    // the returned pid.
    for (;;) pause();
  }
  close(p[1]);
  IdleFlood flood{pid, 0};
  // A short read, as when the child exited at the drop, counts 0 connections while the pid is
  // still returned.
  if (read(p[0], &flood.connected, sizeof flood.connected) != sizeof flood.connected)
    flood.connected = 0;
  close(p[0]);
  return flood;
}

UniqueFd connectAs(const std::string& path, uid_t uid, gid_t gid, const std::string& request) {
  // The socket is made here and connected by a child running as the user:
  // the peer's credentials are those of the process that connects.
  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  pid_t pid = fork();
  if (pid == 0) {
    // The forked child shares the parent's socket and connects it after dropping, so the server
    // sees the user's credentials; its exit status tells the parent whether the connect worked.
    if (!dropTo(uid, gid) || !connectTo(fd.get(), path)) _exit(1);
    sendAll(fd.get(), request);
    // The shutdown acts on the shared connection, so the parent's descriptor also has its writing
    // half shut; the child's exit closes only its own copy.
    shutdown(fd.get(), SHUT_WR);
    _exit(0);
  }
  int status = -1;
  waitpid(pid, &status, 0);
  // On failure the socket is closed by UniqueFd's destructor and an empty UniqueFd is returned.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return UniqueFd();
  return fd;
}

}  // namespace quorix::testing
