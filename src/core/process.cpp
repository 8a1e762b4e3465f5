#include "core/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/file.h"
#include "core/strings.h"

extern char** environ;

namespace quorix::proc {

std::string Output::failure() const {
  if (!started) return err;
  if (status >= 128) return "signal " + std::to_string(status - 128);
  return "exit status " + std::to_string(status);
}

std::string trimmed(std::string_view s) { return std::string(trim(s)); }

std::string findTool(std::string_view name) {
  if (name.find('/') != std::string_view::npos) return std::string(name);
  for (std::string_view dir : split(kToolPath, ':')) {
    std::string path = std::string(dir) + "/" + std::string(name);
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0)
      return path;
  }
  return "";
}

namespace {

struct Pipe {
  UniqueFd read, write;
  bool open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read.reset(fds[0]);
    write.reset(fds[1]);
    return true;
  }
};

// Reads both output pipes and feeds the input until the child closes its
// side of everything.
void pump(Pipe& in, Pipe* out, Pipe* err, std::string_view input, Output& result) {
  size_t written = 0;
  if (input.empty()) in.write.reset();
  for (;;) {
    pollfd fds[3] = {{out ? out->read.get() : -1, POLLIN, 0},
                     {err ? err->read.get() : -1, POLLIN, 0},
                     {in.write.get(), POLLOUT, 0}};
    if (fds[0].fd < 0 && fds[1].fd < 0) break;
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; i++) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        (i == 0 ? out : err)->read.reset();
      }
    }
    if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = ::write(fds[2].fd, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      if ((n < 0 && errno != EINTR && errno != EAGAIN) || written == input.size())
        in.write.reset();
    }
  }
  in.write.reset();
}

}  // namespace

Output run(const std::vector<std::string>& args, std::string_view input, Streams streams) {
  Output result;
  std::string path = args.empty() ? "" : findTool(args[0]);
  if (path.empty()) {
    result.err = "exec: \"" + (args.empty() ? std::string() : args[0]) +
                 "\": executable file not found in " + kToolPath;
    return result;
  }
  Pipe in, out, err;
  if (!in.open() || !out.open() || (streams == Streams::Apart && !err.open())) {
    result.err = std::string("pipe: ") + std::strerror(errno);
    return result;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in.read.get(), 0);
  posix_spawn_file_actions_adddup2(&fa, out.write.get(), 1);
  posix_spawn_file_actions_adddup2(&fa, streams == Streams::Apart ? err.write.get() : out.write.get(),
                                   2);
  // A tool must not die of a broken pipe because the program ignores it.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argv = args;
  std::vector<char*> ptrs;
  for (auto& a : argv) ptrs.push_back(a.data());
  ptrs.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawn(&pid, path.c_str(), &fa, &attr, ptrs.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  in.read.reset();
  out.write.reset();
  err.write.reset();
  if (rc != 0) {
    result.err = "fork/exec " + path + ": " + std::strerror(rc);
    return result;
  }
  result.started = true;
  // The input may be larger than a pipe holds: write it while reading.
  struct sigaction ignore = {}, old;
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old);
  pump(in, &out, streams == Streams::Apart ? &err : nullptr, input, result);
  ::sigaction(SIGPIPE, &old, nullptr);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace quorix::proc
