#include "broker/service.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace quorix::broker {

namespace {

UniqueFd newEventFd() {
  UniqueFd fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (fd.get() < 0) throw std::runtime_error("eventfd: " + std::string(std::strerror(errno)));
  return fd;
}

void raise(int fd) {
  uint64_t one = 1;
  (void)!::write(fd, &one, sizeof one);
}

}  // namespace

Service::Service(const Config& c, const std::vector<std::string>& served)
    : cfg(c),
      timeout(c.timeout.count() > 0 ? c.timeout : std::chrono::minutes(30)),
      slots(kMaxChildren, kReservedChildren, served),
      stopAccepting_(newEventFd()),
      cancel_(newEventFd()),
      idle_(newEventFd()) {}

void Service::stopAcceptingNow() {
  raise(stopAccepting_.get());
}

bool Service::cancelled() const {
  pollfd p = {cancel_.get(), POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

bool Service::enter(const std::string& app, int conn) {
  std::lock_guard<std::mutex> l(m_);
  int& count = perApp_[app];
  if (count >= kMaxConnections) return false;
  count++;
  open_.insert(conn);
  return true;
}

void Service::leave(const std::string& app, int conn) {
  // Closed under the lock: cancelAll must never shut down a descriptor
  // number that another connection has been given meanwhile.
  std::lock_guard<std::mutex> l(m_);
  perApp_[app]--;
  open_.erase(conn);
  ::close(conn);
  if (open_.empty()) raise(idle_.get());
}

bool Service::waitIdle(Clock::time_point until, int wakeFd) {
  for (;;) {
    {
      std::lock_guard<std::mutex> l(m_);
      if (open_.empty()) return true;
    }
    int wait = -1;
    if (until != Clock::time_point::max()) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
      if (left.count() <= 0) return false;
      wait = static_cast<int>(std::min<long long>(left.count(), 1000 * 3600));
    }
    pollfd p[2] = {{idle_.get(), POLLIN, 0}, {wakeFd, POLLIN, 0}};
    if (::poll(p, 2, wait) < 0 && errno != EINTR) return false;
    if (p[1].revents & POLLIN) return false;
    uint64_t n;
    (void)!::read(idle_.get(), &n, sizeof n);
  }
}

void Service::cancelAll() {
  // In this order: a child killed now must not have its cut output taken for
  // a reply, nor hand its place to a request still waiting.
  {
    std::lock_guard<std::mutex> l(m_);
    for (int conn : open_) ::shutdown(conn, SHUT_RDWR);
  }
  slots.cancel();
  raise(cancel_.get());
}

}  // namespace quorix::broker
