#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "broker/broker.h"
#include "core/file.h"

namespace quorix::broker {

namespace {

using Clock = std::chrono::steady_clock;

int pidfdOpen(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

struct ChildSetup {
  std::vector<std::string> argStore, envStore;
  std::vector<char*> argv, envp;
  ChildSetup(const std::string& program, const std::vector<std::string>& args) {
    argStore.push_back(program);
    argStore.insert(argStore.end(), args.begin(), args.end());
    envStore = {"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
                "LANG=C.UTF-8"};
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
};

}  // namespace

std::string execRunProgram(const std::string& program, const std::vector<std::string>& args,
                           const std::string& input, std::chrono::milliseconds limit,
                           int cancelFd) {
  ChildSetup setup(program, args);
  int inFds[2], outFds[2];
  if (::pipe2(inFds, O_CLOEXEC) != 0) throw StartError("pipe", errno);
  UniqueFd inRead(inFds[0]), inWrite(inFds[1]);
  if (::pipe2(outFds, O_CLOEXEC) != 0) throw StartError("pipe", errno);
  UniqueFd outRead(outFds[0]), outWrite(outFds[1]);

  // posix_spawn starts the child without copying the broker's address space
  // (measured: a fork per request cost a third of the broker's throughput).
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, inRead.get(), 0);
  posix_spawn_file_actions_adddup2(&fa, outWrite.get(), 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  // The broker's own descriptors are close-on-exec; this also drops any the
  // broker itself inherited, so a child never holds a socket it should not.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so the time limit kills everything it started.
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none, defaults;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                      POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_USEVFORK);
  pid_t pid;
  int rc = posix_spawn(&pid, setup.argv[0], &fa, &attr, setup.argv.data(), setup.envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) throw StartError("posix_spawn", rc);
  inRead.reset();
  outWrite.reset();
  UniqueFd exited(pidfdOpen(pid));
  ::fcntl(inWrite.get(), F_SETFL, O_NONBLOCK);
  ::fcntl(outRead.get(), F_SETFL, O_NONBLOCK);
  if (input.empty()) inWrite.reset();

  std::string output;
  size_t written = 0;
  bool childGone = false, killed = false;
  auto deadline = Clock::now() + limit;
  char buf[65536];
  // The input is written while the output is read: a request's 256 KiB is
  // more than a pipe holds, and the child may answer before reading it all.
  while (outRead.get() >= 0 && !childGone) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      ::kill(-pid, SIGKILL);
      killed = true;
      break;
    }
    pollfd fds[4] = {{outRead.get(), POLLIN, 0},
                     {inWrite.get(), POLLOUT, 0},
                     {exited.get(), POLLIN, 0},
                     {cancelFd, POLLIN, 0}};
    int n = ::poll(fds, 4, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (n < 0 && errno != EINTR) break;
    if (fds[3].revents & POLLIN) {
      ::kill(-pid, SIGKILL);
      killed = true;
      break;
    }
    if (fds[1].revents & (POLLOUT | POLLERR | POLLHUP)) {
      ssize_t w = ::write(inWrite.get(), input.data() + written, input.size() - written);
      if (w > 0) written += static_cast<size_t>(w);
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) inWrite.reset();
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t r = ::read(outRead.get(), buf, sizeof buf);
      if (r > 0) {
        size_t keep = std::min(static_cast<size_t>(r), kMaxOutput - output.size());
        output.append(buf, keep);
        // The budget is spent: stop collecting, so the child's further
        // writes fail.
        if (output.size() >= kMaxOutput) outRead.reset();
      } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
        outRead.reset();
      }
    }
    if (fds[2].fd >= 0 && (fds[2].revents & POLLIN)) childGone = true;
  }
  // The child is gone but something it started may still hold the pipe:
  // take what is there now, without waiting for that.
  while (outRead.get() >= 0 && output.size() < kMaxOutput) {
    ssize_t r = ::read(outRead.get(), buf, sizeof buf);
    if (r <= 0) break;
    output.append(buf, std::min(static_cast<size_t>(r), kMaxOutput - output.size()));
  }
  inWrite.reset();
  outRead.reset();
  int status;
  if (!killed) {
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (Clock::now() >= deadline) {
        ::kill(-pid, SIGKILL);
        break;
      }
      pollfd p[2] = {{exited.get(), POLLIN, 0}, {cancelFd, POLLIN, 0}};
      ::poll(p, 2, 100);
      if (p[1].revents & POLLIN) {
        ::kill(-pid, SIGKILL);
        break;
      }
    }
  }
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return output;
}

std::string execRun(const std::vector<std::string>& args, const std::string& input,
                    std::chrono::milliseconds limit, int cancelFd) {
  return execRunProgram("/usr/local/bin/quorix", args, input, limit, cancelFd);
}

}  // namespace quorix::broker
