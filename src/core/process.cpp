#include "core/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>

#include "core/file.h"
#include "core/strings.h"

extern char** environ;

namespace quorix::proc {

std::string Output::failure() const {
  if (!started) return err;
  if (timedOut) return "timed out";
  if (signaled) return "signal " + std::to_string(status - 128);
  return "exit status " + std::to_string(status);
}

std::string trimmed(std::string_view s) {
  return std::string(trim(s));
}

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

using Clock = std::chrono::steady_clock;

int pidfdOpen(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

void setNonBlocking(const UniqueFd& fd) {
  if (fd.get() >= 0) ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
}

// Where a tool's output goes: kept in a text, or handed on piece by piece.
struct Sink {
  std::string* text = nullptr;
  const std::function<void(std::string_view)>* fn = nullptr;
  void put(const char* data, size_t n) const {
    if (fn && *fn) {
      (*fn)(std::string_view(data, n));
    } else {
      text->append(data, n);
    }
  }
};

// Where a tool's input comes from: a text, or a function that gives the
// next piece.
struct Source {
  std::string_view text;
  const std::function<size_t(char*, size_t)>* fn = nullptr;
  std::string pending;  // taken from fn, not yet written
  size_t offset = 0;
  bool ended = false;
  // What to write next; empty when the input has ended.
  std::string_view next() {
    if (!fn || !*fn) return text.substr(offset);
    if (offset == pending.size() && !ended) {
      pending.resize(65536);
      size_t n = (*fn)(pending.data(), pending.size());
      pending.resize(n);
      offset = 0;
      ended = n == 0;
    }
    return std::string_view(pending).substr(offset);
  }
  void advance(size_t n) { offset += n; }
};

// Reads what a pipe holds now; closes it at its end.
void drain(Pipe* p, const Sink& into) {
  if (!p) return;
  char buf[65536];
  while (p->read.get() >= 0) {
    ssize_t n = ::read(p->read.get(), buf, sizeof buf);
    if (n > 0) {
      into.put(buf, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      if (n == 0 || errno != EAGAIN) p->read.reset();
      return;
    }
  }
}

// Feeds the input and reads both outputs until the child has exited or the
// time limit is reached; all three pipes are non-blocking, so a tool that
// answers every input line cannot stall us while it waits for us to read.
// Returns the wait status, or nothing when the child was killed at the limit.
std::optional<int> pump(pid_t pid, Pipe& in, Pipe* out, Pipe* err, Source& input,
                        std::chrono::milliseconds limit, const Sink& outSink, const Sink& errSink) {
  if (input.next().empty()) in.write.reset();
  setNonBlocking(in.write);
  if (out) setNonBlocking(out->read);
  if (err) setNonBlocking(err->read);
  UniqueFd exited(pidfdOpen(pid));
  const auto deadline = Clock::now() + limit;
  bool pollFailed = false;  // nothing more can be waited for: end it as at the limit
  for (;;) {
    int status;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      // The child is gone; what it wrote is in the pipes. A descendant that
      // still holds them is not waited for.
      drain(out, outSink);
      drain(err, errSink);
      return status;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || pollFailed) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      drain(out, outSink);
      drain(err, errSink);
      return std::nullopt;
    }
    // Without a pidfd the exit is noticed by looking again now and then.
    long long wait = exited.get() >= 0 ? left.count() : std::min<long long>(left.count(), 50);
    pollfd fds[4] = {{out ? out->read.get() : -1, POLLIN, 0},
                     {err ? err->read.get() : -1, POLLIN, 0},
                     {in.write.get(), POLLOUT, 0},
                     {exited.get(), POLLIN, 0}};
    if (::poll(fds, 4, static_cast<int>(std::min<long long>(wait, 60000))) < 0 && errno != EINTR) {
      pollFailed = true;
      continue;
    }
    if (fds[0].revents) drain(out, outSink);
    if (fds[1].revents) drain(err, errSink);
    if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      std::string_view chunk = input.next();
      ssize_t n = chunk.empty() ? 0 : ::write(fds[2].fd, chunk.data(), chunk.size());
      if (n > 0) input.advance(static_cast<size_t>(n));
      if ((n < 0 && errno != EINTR && errno != EAGAIN) || input.next().empty()) in.write.reset();
    }
  }
}

// The tool's environment: ours, with `extra` replacing entries of the same
// name.
std::vector<std::string> environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; e++) {
    std::string_view entry(*e);
    bool replaced = false;
    for (const std::string& x : extra) {
      size_t eq = x.find('=');
      if (eq != std::string::npos &&
          entry.substr(0, eq + 1) == std::string_view(x).substr(0, eq + 1))
        replaced = true;
    }
    if (!replaced) env.emplace_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

Output start(const std::vector<std::string>& args, Source& input, Streams streams,
             std::chrono::milliseconds limit, const Streaming* io) {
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
  posix_spawn_file_actions_adddup2(
      &fa, streams == Streams::Apart ? err.write.get() : out.write.get(), 2);
  // dup2 clears close-on-exec, so this one descriptor, and no other, passes.
  if (io && io->file >= 0) posix_spawn_file_actions_adddup2(&fa, io->file, 3);
  // A tool must not die of a broken pipe because the program ignores it.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // The tool stays in our process group: when the broker ends a command at
  // its time limit, it kills the whole group, tools and all.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argv = args;
  std::vector<char*> ptrs;
  for (auto& a : argv) ptrs.push_back(a.data());
  ptrs.push_back(nullptr);
  std::vector<std::string> env;
  std::vector<char*> envPtrs;
  if (io && !io->env.empty()) {
    env = environment(io->env);
    for (auto& e : env) envPtrs.push_back(e.data());
    envPtrs.push_back(nullptr);
  }
  pid_t pid;
  int rc = posix_spawn(&pid, path.c_str(), &fa, &attr, ptrs.data(),
                       envPtrs.empty() ? environ : envPtrs.data());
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
  Sink outSink{&result.out, io ? &io->output : nullptr}, errSink{&result.err, nullptr};
  std::optional<int> status;
  try {
    status = pump(pid, in, &out, streams == Streams::Apart ? &err : nullptr, input, limit, outSink,
                  errSink);
  } catch (...) {
    // The caller cannot take more: the tool goes too.
    ::kill(pid, SIGKILL);
    int ignored;
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    ::sigaction(SIGPIPE, &old, nullptr);
    throw;
  }
  ::sigaction(SIGPIPE, &old, nullptr);
  if (!status) {
    result.timedOut = true;
    result.signaled = true;
    result.status = 128 + SIGKILL;
  } else {
    result.signaled = WIFSIGNALED(*status);
    result.status = result.signaled ? 128 + WTERMSIG(*status) : WEXITSTATUS(*status);
  }
  return result;
}

}  // namespace

Output run(const std::vector<std::string>& args, std::string_view input, Streams streams,
           std::chrono::milliseconds limit) {
  Source source;
  source.text = input;
  return start(args, source, streams, limit, nullptr);
}

Output run(const std::vector<std::string>& args, const Streaming& io,
           std::chrono::milliseconds limit) {
  Source source;
  source.fn = &io.input;
  return start(args, source, Streams::Apart, limit, &io);
}

}  // namespace quorix::proc
