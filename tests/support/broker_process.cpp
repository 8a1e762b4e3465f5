/*
 * Starts `quorix broker serve` as a child of the test, stops it, and sends requests to its
 * per-application sockets under a system user's ids. startBroker returns only after
 * waitForBrokerSockets, so callers can use /run/quorix at once; endBroker takes that pid to stop
 * and reap the broker.
 */
#include "support/broker_process.h"

#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "support/socket_client.h"

extern char** environ;

namespace quorix::testing {

pid_t startBroker(const std::map<std::string, std::string>& env) {
  // The entries from `env` come ahead of the inherited ones, so a name set in both appears twice
  // with `env`'s value first.
  std::vector<std::string> entries;
  for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
  for (char** e = environ; *e; e++) entries.push_back(*e);
  // The environment array is built before fork, so the child only calls setrlimit and execve.
  std::vector<char*> envp;
  for (auto& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    rlimit lim;
    getrlimit(RLIMIT_NOFILE, &lim);
    // Only the soft limit changes; the hard limit stays as read.
    lim.rlim_cur = 1024;
    setrlimit(RLIMIT_NOFILE, &lim);
    char* argv[] = {const_cast<char*>("quorix"), const_cast<char*>("broker"),
                    const_cast<char*>("serve"), nullptr};
    execve(QUORIX_BINARY, argv, envp.data());
    // Reached only when execve fails.
    _exit(127);
  }
  waitForBrokerSockets();
  return pid;
}

void waitForBrokerSockets() {
  for (int i = 0; i < 400 && !std::filesystem::exists("/run/quorix/api.sock"); i++)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Runs even when the socket never appeared within the 400 × 5 ms = 2 s of polling.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

bool endBroker(pid_t pid, std::chrono::milliseconds limit) {
  kill(pid, SIGTERM);
  auto end = std::chrono::steady_clock::now() + limit;
  int status = 0;
  pid_t done = 0;
  while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (done == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  // A broker that had to be killed gives false, because `done` is still 0.
  return done > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string askApp(const std::string& app, const char* user, const std::string& request) {
  passwd* pw = getpwnam(user);
  if (!pw) return "no such user";
  return askAs("/run/quorix/" + app + ".sock", pw->pw_uid, pw->pw_gid, request);
}

}  // namespace quorix::testing
