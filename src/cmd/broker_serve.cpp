#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "broker/broker.h"
#include "cmd/command.h"
#include "core/app_error.h"

extern char** environ;

namespace quorix::cmd {

namespace {

int gStopFd = -1;

void onSignal(int) {
  uint64_t one = 1;
  (void)!::write(gStopFd, &one, sizeof one);
}

void run(const Args&) {
  gStopFd = ::eventfd(0, EFD_CLOEXEC);
  if (gStopFd < 0) throw AppError(code::kSystem, "broker_failed", "eventfd failed");
  struct sigaction sa = {};
  sa.sa_handler = onSignal;
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  // A client that goes away must not take the broker with it.
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, nullptr);

  std::atomic<bool> restart{false};
  broker::Config cfg;
  cfg.run = broker::execRun;
  cfg.lookup = broker::lookupUser;
  cfg.authorize = [](const std::string& app, const broker::Request& r) {
    return broker::authorize(app, r.args, r.stdinText, r.ip, r.actor, r.session);
  };
  // After an update the broker starts again from the installed executable,
  // whether the update went through or not.
  cfg.afterRequest = [&restart](const std::vector<std::string>& args) {
    if (args.size() >= 2 && args[0] == "update" && args[1] == "apply") {
      restart = true;
      onSignal(0);
    }
  };
  // Tests shorten the wait for a client that never finishes its request.
  if (const char* ms = std::getenv("QUORIX_BROKER_READ_DEADLINE_MS"))
    cfg.readDeadline = std::chrono::milliseconds(std::atoi(ms));
  try {
    broker::serve(cfg, gStopFd);
  } catch (const std::exception& e) {
    throw AppError(code::kSystem, "broker_failed", e.what());
  }
  if (restart) {
    char* args[] = {const_cast<char*>("/usr/local/bin/quorix"), const_cast<char*>("broker"),
                    const_cast<char*>("serve"), nullptr};
    ::execve(args[0], args, environ);
    throw std::runtime_error(std::string("restarting the broker: ") + std::strerror(errno));
  }
}

}  // namespace

Command brokerServeCommand() {
  return {"broker serve",
          "Serve the apps' sockets until stopped; restarts itself after an update so it runs the "
          "new binary",
          {},
          run};
}

}  // namespace quorix::cmd
