/*
 * Process helpers for tests. runProgram spawns a program with its three standard streams on pipes
 * and an environment merged from the test's own and the caller's overrides, feeds the input and
 * collects both outputs in one poll loop, then waits and reports the exit status. inNode and
 * quorix only build an argv for it: the rig's exec wrapper or the built binary. startDaemon forks
 * a background program that writes to a log file, and freeLoopbackPort lets the kernel choose an
 * unused port.
 */
#include "support/run.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "core/file.h"

extern char** environ;

namespace quorix::testing {

RunResult runProgram(const std::vector<std::string>& argv, const std::string& input,
                     const std::map<std::string, std::string>& env) {
  int in[2], out[2], err[2];
  // O_CLOEXEC closes the original pipe ends in the child at exec, while the dup2 copies on 0, 1
  // and 2 stay open; otherwise the child would hold its own output pipes' write ends and the reads
  // below would never see end-of-file.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);

  std::map<std::string, std::string> vars;
  // An entry without "=" maps to an empty value; the map keeps one entry per name, and the
  // overrides from `env` replace the test's values.
  for (char** e = environ; *e; e++) {
    std::string kv = *e;
    auto eq = kv.find('=');
    vars[kv.substr(0, eq)] = eq == std::string::npos ? "" : kv.substr(eq + 1);
  }
  for (auto& [k, v] : env) vars[k] = v;
  std::vector<std::string> envText;
  for (auto& [k, v] : vars) envText.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  for (auto& s : envText) envp.push_back(s.data());
  envp.push_back(nullptr);
  // posix_spawnp takes non-const char*, so the strings are copied into storage that lives until
  // the call returns.
  std::vector<std::string> argCopy = argv;
  for (auto& s : argCopy) args.push_back(s.data());
  args.push_back(nullptr);

  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // The parent closes the child's ends at once: while it still held out[1] and err[1], the loop
  // below would wait for end-of-file forever.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (rc != 0) {
    close(in[1]), close(out[0]), close(err[0]);
    throw std::runtime_error(std::string("spawn failed: ") + std::strerror(rc));
  }

  RunResult result;
  size_t written = 0;
  int inFd = in[1];
  // With no input, stdin is closed at once, so the child reads end-of-file immediately.
  if (input.empty()) close(inFd), inFd = -1;
  // A child that exits before reading all its input makes write fail with EPIPE instead of killing
  // the test process; the setting is process-wide and stays in force.
  signal(SIGPIPE, SIG_IGN);
  // Counts stdout and stderr still open; the loop runs until both have reached end-of-file and the
  // input is done.
  int open = 2;
  while (open > 0 || inFd >= 0) {
    // A stream already closed is -1 here, and poll skips negative descriptors.
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {inFd, POLLOUT, 0}};
    if (poll(fds, 3, -1) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; i++) {
      // POLLHUP and POLLERR also lead to a read, whose 0 or error then closes the stream.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        (i == 0 ? out[0] : err[0]) = -1;
        open--;
      }
    }
    if (inFd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = write(inFd, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      // A write error, e.g. EPIPE after the child closed stdin, or the last byte written closes
      // stdin, so the child sees end-of-file.
      if (n < 0 || written == input.size()) close(inFd), inFd = -1;
    }
  }
  int status;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A killed child is reported as 128 plus the signal, as shells do: SIGKILL (9) gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

RunResult inNode(const std::string& node, const std::vector<std::string>& args,
                 const std::string& input) {
  const char* home = std::getenv("QUORIX_RIG_HOME");
  // Without QUORIX_RIG_HOME the wrapper is looked for as "rig/rig", relative to the current
  // directory.
  std::vector<std::string> argv = {std::string(home ? home : "rig") + "/rig", "exec", node, "--"};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProgram(argv, input);
}

RunResult quorix(const std::vector<std::string>& args, const std::string& input,
                 const std::map<std::string, std::string>& env) {
  std::vector<std::string> argv = {QUORIX_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProgram(argv, input, env);
}

int startDaemon(const std::vector<std::string>& argv, const std::string& log) {
  std::vector<char*> args;
  // The pointers refer to the caller's strings, which the child still has after fork; execv only
  // wants non-const char*.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = ::fork();
  // In the child the log is dup2'd onto stdout and stderr, copies without close-on-exec; if it
  // cannot be opened, the child keeps the test's own output. execv searches no PATH, so argv[0]
  // must be a full path, and a failed exec exits with 127.
  if (pid == 0) {
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

int freeLoopbackPort() {
  UniqueFd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // Port 0 in the zeroed address makes bind choose a free port, which getsockname then reads; the
  // socket closes on return, so the port is only free at this moment.
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return -1;
  return ntohs(a.sin_port);
}

}  // namespace quorix::testing
