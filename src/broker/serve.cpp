#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <thread>

#include "broker/listeners.h"
#include "broker/service.h"

namespace quorix::broker {

namespace {

void acceptLoop(Service& service, const Listening& l, const App& app, uid_t uid) {
  for (;;) {
    pollfd p[2] = {{l.fd.get(), POLLIN, 0}, {service.stopAccepting(), POLLIN, 0}};
    if (::poll(p, 2, -1) < 0 && errno != EINTR) break;
    if (p[1].revents & POLLIN) break;
    int c = ::accept4(l.fd.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
      // EMFILE and the like: back off instead of spinning.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      break;
    }
    if (!service.enter(app.name, c)) {
      turnAway(uid, c);
      ::close(c);
      continue;
    }
    try {
      std::thread([&service, &app, uid, c] {
        handle(service, app, uid, c);
        service.leave(app.name, c);
      }).detach();
    } catch (const std::system_error&) {
      // No thread to be had: this client is turned away.
      turnAway(uid, c);
      service.leave(app.name, c);
    }
  }
}

// Waits to be told to end; true when it is a restart. A stop given
// together with a restart wins.
bool waitForEnd(StopFds stop) {
  for (;;) {
    pollfd p[2] = {{stop.stop, POLLIN, 0}, {stop.restart, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (p[0].revents & POLLIN) return false;
    if (p[1].revents & POLLIN) return true;
  }
}

}  // namespace

std::vector<Listening> serve(const Config& cfg, StopFds stop) {
  std::error_code ec;
  std::filesystem::create_directories(cfg.dir, ec);
  if (ec) throw std::runtime_error("mkdir " + cfg.dir + ": " + ec.message());
  mode_t mask = ::umask(0177);
  std::vector<Listening> listeners;
  std::optional<Service> made;
  try {
    listeners = openListeners(cfg);
    std::vector<std::string> served;
    for (const auto& l : listeners) served.push_back(l.app);
    made.emplace(cfg, served);
  } catch (...) {
    removeListeners(listeners);
    ::umask(mask);
    throw;
  }
  Service& service = *made;
  // The sockets are made. From here on the children inherit a 077 mask:
  // their files stay private (0600) while a directory they make keeps its
  // search bit (0700), which the 0177 mask would take away.
  ::umask(077);
  std::vector<std::thread> loops;
  for (const auto& l : listeners) {
    const App& app =
        *std::find_if(apps().begin(), apps().end(), [&](const App& a) { return a.name == l.app; });
    loops.emplace_back([&service, &l, &app] { acceptLoop(service, l, app, l.uid); });
  }

  bool restart = waitForEnd(stop);
  // On a stop the socket files go at once, so no client connects to a
  // broker that no longer answers. On a restart they stay, listening: the
  // clients that come meanwhile wait in the backlog for the next process.
  if (!restart) removeListeners(listeners);
  service.stopAcceptingNow();
  for (auto& t : loops) t.join();

  // Requests in flight get the grace; a stop that comes during a restart's
  // grace ends the service for good.
  auto graceEnd = Clock::now() + cfg.stopGrace;
  while (!service.waitIdle(graceEnd, restart ? stop.stop : -1) && Clock::now() < graceEnd) {
    restart = false;
    removeListeners(listeners);
  }
  service.cancelAll();
  service.waitIdle(Clock::time_point::max(), -1);
  ::umask(mask);
  pollfd p = {stop.stop, POLLIN, 0};
  if (!restart || ::poll(&p, 1, 0) > 0) removeListeners(listeners);
  return listeners;
}

}  // namespace quorix::broker
