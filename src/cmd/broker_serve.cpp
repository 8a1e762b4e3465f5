#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "broker/broker.h"
#include "cmd/command.h"
#include "core/app_error.h"

extern char** environ;

namespace quorix::cmd {

namespace {

constexpr const char* kListenFds = "QUORIX_BROKER_LISTEN_FDS";

int gStopFd = -1;

void onSignal(int) {
  uint64_t one = 1;
  (void)!::write(gStopFd, &one, sizeof one);
}

void setMask(int how) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  ::sigprocmask(how, &set, nullptr);
}

// Service managers give 1,024 descriptors by default; a burst of clients
// would use them up with connections and leave none for the children's pipes.
void raiseDescriptorLimit() {
  rlimit lim;
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return;
  rlim_t want = lim.rlim_max == RLIM_INFINITY ? 65536 : std::min<rlim_t>(lim.rlim_max, 65536);
  if (lim.rlim_cur >= want) return;
  lim.rlim_cur = want;
  ::setrlimit(RLIMIT_NOFILE, &lim);
}

std::chrono::milliseconds fromEnv(const char* name, std::chrono::milliseconds otherwise) {
  const char* ms = std::getenv(name);
  return ms ? std::chrono::milliseconds(std::atoi(ms)) : otherwise;
}

void run(const Args&) {
  gStopFd = ::eventfd(0, EFD_CLOEXEC);
  int restartFd = ::eventfd(0, EFD_CLOEXEC);
  if (gStopFd < 0 || restartFd < 0)
    throw AppError(code::kSystem, "broker_failed", "eventfd failed");
  struct sigaction sa = {};
  sa.sa_handler = onSignal;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  // A stop that came while the previous process was replacing itself was
  // kept pending across the exec; it is delivered here.
  setMask(SIG_UNBLOCK);
  // A client that goes away must not take the broker with it.
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, nullptr);
  raiseDescriptorLimit();

  broker::Config cfg;
  if (const char* given = std::getenv(kListenFds)) {
    cfg.inherited = broker::parseHandOver(given);
    ::unsetenv(kListenFds);
  }
  cfg.run = broker::execRun;
  cfg.lookup = broker::lookupUser;
  cfg.authorize = [](const std::string& app, const broker::Request& r) {
    return broker::authorize(app, r.args, r.stdinText, r.ip, r.actor, r.session);
  };
  // After an update the broker starts again from the installed executable,
  // whether the update went through or not.
  cfg.afterRequest = [restartFd](const std::vector<std::string>& args) {
    if (args.size() >= 2 && args[0] == "update" && args[1] == "apply") {
      uint64_t one = 1;
      (void)!::write(restartFd, &one, sizeof one);
    }
  };
  // Tests shorten the waits: for a client that never finishes its request,
  // for one request, and for the requests in flight when stopping.
  cfg.readDeadline = fromEnv("QUORIX_BROKER_READ_DEADLINE_MS", cfg.readDeadline);
  cfg.timeout = fromEnv("QUORIX_BROKER_TIMEOUT_MS", cfg.timeout);
  cfg.stopGrace = fromEnv("QUORIX_BROKER_STOP_GRACE_MS", cfg.stopGrace);
  std::vector<broker::Listening> kept;
  try {
    kept = broker::serve(cfg, {gStopFd, restartFd});
  } catch (const std::exception& e) {
    throw AppError(code::kSystem, "broker_failed", e.what());
  }
  if (kept.empty()) return;
  // From here a stop stays pending: either it came already and the broker
  // ends here, or the next process receives it.
  setMask(SIG_BLOCK);
  pollfd p = {gStopFd, POLLIN, 0};
  bool stopped = ::poll(&p, 1, 0) > 0;
  if (!stopped) {
    ::setenv(kListenFds, broker::handOver(kept).c_str(), 1);
    char* args[] = {const_cast<char*>("/usr/local/bin/quorix"), const_cast<char*>("broker"),
                    const_cast<char*>("serve"), nullptr};
    ::execve(args[0], args, environ);
  }
  int err = errno;
  for (auto& l : kept) ::unlink(l.path.c_str());
  setMask(SIG_UNBLOCK);
  if (!stopped)
    throw std::runtime_error(std::string("restarting the broker: ") + std::strerror(err));
}

}  // namespace

extern constexpr Command kBrokerServe{
    "broker serve",
    "Serve the apps' sockets until stopped; restarts itself after an update so it runs the "
    "new binary",
    {},
    run};

}  // namespace quorix::cmd
