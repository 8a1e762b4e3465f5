// One connection: who calls, the request, the policy, the child, the reply.
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "broker/service.h"

namespace quorix::broker {

namespace {

// Reads until the client shuts its writing half, at most one byte more than
// a request may hold, within the deadline.
std::optional<std::string> readRequest(int fd, std::chrono::milliseconds deadline, int cancelFd) {
  auto end = Clock::now() + deadline;
  std::string data;
  char buf[65536];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p[2] = {{fd, POLLIN, 0}, {cancelFd, POLLIN, 0}};
    int n = ::poll(p, 2, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || (p[1].revents & POLLIN)) return std::nullopt;
    ssize_t r = ::recv(fd, buf, std::min(sizeof buf, kMaxRequest + 1 - data.size()), 0);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return std::nullopt;
    if (r == 0) return data;
    data.append(buf, static_cast<size_t>(r));
    if (data.size() > kMaxRequest) return std::nullopt;
  }
}

// A client that never reads must not hold its task (and so a stopping
// broker) past the deadline: the socket is written without blocking.
void sendReply(int fd, const std::string& data, Clock::time_point deadline, int cancelFd) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      off += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return;
    pollfd p[2] = {{fd, POLLOUT, 0}, {cancelFd, POLLIN, 0}};
    int ready = ::poll(p, 2, static_cast<int>(std::min<long long>(left.count(), 1000 * 3600)));
    if (ready < 0 && errno != EINTR) return;
    if (p[1].revents & POLLIN) return;
  }
}

}  // namespace

void handle(Service& s, const App& app, uid_t uid, int fd) {
  auto peer = peerUid(fd);
  if (!peer || *peer != uid) return;
  auto refuse = [&](const std::string& key, const std::string& msg) {
    sendReply(fd, refused(key, msg), Clock::now() + s.timeout, s.cancelFd());
  };
  auto bytes = readRequest(fd, s.cfg.readDeadline, s.cancelFd());
  if (!bytes) {
    if (!s.cancelled()) refuse("invalid_request", "the request is unreadable or too large");
    return;
  }
  auto req = decodeRequest(*bytes);
  if (!req) return refuse("invalid_request", "the request is not valid JSON");
  Approved ok;
  try {
    ok = s.cfg.authorize(app.name, *req);
  } catch (const Refusal& r) {
    return refuse(r.key(), r.what());
  } catch (const std::exception& e) {
    return refuse("broker_error", e.what());
  }
  // --output=json comes first as well: the command line is read from left
  // to right, so an error in the words before the appended flags is still
  // printed as an envelope. The policy refuses any word naming --output.
  std::vector<std::string> args = {"--output=json"};
  args.insert(args.end(), ok.args.begin(), ok.args.end());
  args.push_back("--actor=" + ok.actor);
  args.push_back("--client-ip=" + ok.clientIp);
  args.push_back("--output=json");
  std::string out;
  Clock::time_point deadline;
  {
    ChildSlot slot(s.slots, app.name);
    if (!slot.held()) return;
    deadline = Clock::now() + s.timeout;
    try {
      out = s.cfg.run(args, req->stdinText, s.timeout, s.cancelFd());
    } catch (const StartError& e) {
      // An empty reply would read as a command that printed nothing.
      out = notStarted(e);
    }
  }
  sendReply(fd, out, deadline, s.cancelFd());
  if (s.cfg.afterRequest) s.cfg.afterRequest(ok.args);
}

void turnAway(uid_t uid, int fd) {
  auto peer = peerUid(fd);
  if (!peer || *peer != uid) return;
  // A fresh connection's buffer holds the short envelope: one send that
  // never waits.
  std::string busy = tooManyConnections();
  (void)!::send(fd, busy.data(), busy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace quorix::broker
