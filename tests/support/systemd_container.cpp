/*
 * Boots a real systemd under systemd-nspawn over the test's own root and drives it from outside.
 * boot() prepares a scratch directory, cgroup2 and masked units, then spawns nspawn with its
 * console sent to a log file. It then polls until it finds the container's init and run() reports
 * `systemctl is-system-running` as running or degraded. run() and path() both reach the container
 * through init_'s pid, so they work only after boot() has found it. stop() ends nspawn, escalating
 * to SIGKILL after 20 s, and waits for init to vanish; the destructor calls it, and so does boot()
 * on a timeout.
 */
#include "support/systemd_container.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/file.h"
#include "core/process.h"
#include "core/strings.h"

// Passed to posix_spawn so nspawn inherits this process's environment.
extern char** environ;

namespace quorix::testing {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Holds the copied binary, the upper layer of the /var overlay and the console log.
constexpr const char* kScratch = "/run/quorix-test/systemd";

// Units that would start something belonging to the node (its MariaDB
// holds 3306, its firewall and sysctls are shared) or run at random later.
// MariaDB's is masked only when the container shares the node's network.
constexpr const char* kMasked[] = {"mariadb.service",           "nftables.service",
                                   "systemd-sysctl.service",    "systemd-networkd.service",
                                   "systemd-timesyncd.service", "timers.target"};

// Reads /proc/PID/status, takes the first line that starts with `field`, trims what follows and
// parses its last tab-separated value. For "NSpid:\t4242\t1" this yields 1, the pid in the
// innermost namespace. When the process has gone, the status file cannot be read and the result is
// nullopt.
std::optional<long long> statusField(const std::string& pid, std::string_view field) {
  std::optional<std::string> status = readFile("/proc/" + pid + "/status");
  if (!status) return std::nullopt;
  for (std::string_view line : split(*status, '\n'))
    if (startsWith(line, field)) {
      std::vector<std::string_view> values = split(trim(line.substr(field.size())), '\t');
      return parseInt(values.back());
    }
  return std::nullopt;
}

// The container's init: pid 1 of its own pid namespace, below nspawn.
pid_t findInit(pid_t nspawn) {
  // Looks for a process whose innermost pid is 1, meaning it is some pid namespace's init. It then
  // walks that process's PPid chain and accepts it only when nspawn is an ancestor, so the inits
  // of other containers are passed over. Returns -1 while nothing matches yet, and boot() retries.
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename().string();
    // The machine's own init also has NSpid 1, so it is skipped by name.
    if (!parseInt(name) || statusField(name, "NSpid:") != 1 || name == "1") continue;
    // The walk stops at parent 0 or 1, or when a status can no longer be read because a process
    // ended mid-walk.
    for (std::string up = name; !up.empty();) {
      std::optional<long long> parent = statusField(up, "PPid:");
      if (!parent || *parent <= 1) break;
      if (*parent == nspawn) return static_cast<pid_t>(*parseInt(name));
      up = std::to_string(*parent);
    }
  }
  return -1;
}

// Signal 0 only probes whether the pid exists. Only ESRCH counts as gone; EPERM means the process
// is still there.
bool gone(pid_t pid) {
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Keeps failure messages short: only the last 2000 bytes, or "" when the log cannot be read.
std::string tail(const std::string& path) {
  std::string text = readFile(path).value_or("");
  return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

}  // namespace

std::string SystemdContainer::boot() {
  // A reason string instead of an exception lets the caller skip the test.
  if (proc::findTool("systemd-nspawn").empty()) return "systemd-nspawn is not installed";
  fs::create_directories(kScratch);
  std::string bin = std::string(kScratch) + "/bin", upper = std::string(kScratch) + "/var";
  fs::create_directories(bin);
  fs::create_directories(upper);
  // A copy: the container does not see the build tree the test's link points into.
  if (options_.binary)
    fs::copy_file(QUORIX_BINARY, bin + "/quorix", fs::copy_options::overwrite_existing);
  // EBUSY means cgroup2 is already mounted there, for example by an earlier case in this
  // namespace, and is accepted.
  if (::mount("cgroup2", "/sys/fs/cgroup", "cgroup2", 0, nullptr) != 0 && errno != EBUSY)
    return std::string("cannot mount cgroup2 on /sys/fs/cgroup: ") + std::strerror(errno);
  // The node's stand-ins for systemd's tools would show through /usr.
  for (const char* tool : {"systemctl", "hostnamectl", "timedatectl"})
    ::umount2((std::string("/usr/bin/") + tool).c_str(), MNT_DETACH);
  for (const char* unit : kMasked) {
    if (!options_.netns.empty() && std::string_view(unit) == "mariadb.service") continue;
    // The link sits in /etc/systemd/system, which the container sees through --bind=/etc. The old
    // file is removed first because create_symlink throws when the name already exists.
    std::string link = std::string("/etc/systemd/system/") + unit;
    fs::remove(link);
    fs::create_symlink("/dev/null", link);
  }

  log_ = std::string(kScratch) + "/console.log";
  // With an empty netns, /proc/self/ns/net puts the container in this process's own network
  // namespace.
  std::vector<std::string> argv = {
      "systemd-nspawn",
      "-D",
      "/",
      "--volatile=yes",
      "--bind=/etc",
      "--overlay=/var:" + upper + ":/var",
      "--bind=/quorix",
      "--bind=" + bin + ":/usr/local/bin",
      "--network-namespace-path=" + (options_.netns.empty() ? "/proc/self/ns/net" : options_.netns),
      "--capability=CAP_NET_ADMIN",
      "--register=no",
      "--keep-unit",
      "--console=pipe",
      "-b",
      "systemd.unit=basic.target"};
  // Options go before -b, whose arguments are the init's.
  auto initArgs = argv.end() - 2;
  // initArgs starts at "-b". Each insert returns the new element, and +1 moves past it back onto
  // "-b", which also refreshes the iterator after reallocation. With read-only binds A and B, argv
  // ends "--bind-ro=A", "--bind-ro=B", "-b", "systemd.unit=basic.target".
  for (const std::string& b : options_.readOnlyBinds)
    initArgs = argv.insert(initArgs, "--bind-ro=" + b) + 1;
  for (const std::string& b : options_.binds) initArgs = argv.insert(initArgs, "--bind=" + b) + 1;
  std::string tool = proc::findTool("systemd-nspawn");
  // posix_spawn does not search PATH, so argv[0] and the spawned path are the full path findTool
  // found.
  argv[0] = tool;
  std::vector<char*> args;
  // posix_spawn needs mutable char* pointers; they point into argv, which lives until the call
  // returns.
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // stdin comes from /dev/null; stdout truncates the log, and stderr is duplicated onto it, so
  // log_ holds the whole console.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  // posix_spawn returns an error number rather than setting errno, hence strerror(rc).
  int rc = posix_spawn(&nspawn_, tool.c_str(), &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    nspawn_ = -1;
    return std::string("cannot start systemd-nspawn: ") + std::strerror(rc);
  }

  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    int status;
    // When nspawn has already exited it is reaped here, and nspawn_ is reset so that stop() will
    // not wait on it.
    if (::waitpid(nspawn_, &status, WNOHANG) == nspawn_) {
      nspawn_ = -1;
      return "systemd-nspawn ended during boot:\n" + tail(log_);
    }
    // init_ is found once and kept, since run() and path() depend on it.
    if (init_ < 0) init_ = findInit(nspawn_);
    if (init_ > 0) {
      // "degraded", where some unit failed, also counts as booted.
      std::string state(trim(run({"systemctl", "is-system-running"}).out));
      if (state == "running" || state == "degraded") return "";
    }
    std::this_thread::sleep_for(50ms);
  }
  // Diagnostics are gathered through run() before stop() clears init_.
  std::string why = "systemd did not come up within 30 s:\n" + tail(log_);
  if (init_ > 0) {
    RunResult state = run({"systemctl", "is-system-running"});
    why += "state: " + state.out + state.err;
    why += run({"systemctl", "list-jobs", "--no-pager"}).out;
    why += run({"systemctl", "--failed", "--no-pager"}).out;
  }
  stop();
  return why;
}

RunResult SystemdContainer::run(const std::vector<std::string>& args, const std::string& input) {
  // -r and -w: the container's root, not the one this process started in.
  std::vector<std::string> argv = {
      "nsenter", "-t", std::to_string(init_), "-m", "-u", "-i", "-n", "-p", "-r", "-w", "--"};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProgram(argv, input);
}

std::string SystemdContainer::path(const std::string& inside) const {
  // Reaches the container's tree through the kernel's view of init's root, and only while init
  // runs.
  return "/proc/" + std::to_string(init_) + "/root" + inside;
}

bool SystemdContainer::stop() {
  // With no nspawn left to end, success means init was never found or has already gone.
  if (nspawn_ < 0) return init_ < 0 || gone(init_);
  // nspawn asks the container's systemd to power off, then ends.
  ::kill(nspawn_, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + 20s;
  int status;
  bool reaped = false;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(nspawn_, &status, WNOHANG) == nspawn_) {
      reaped = true;
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  // After 20 s without an exit, init is killed first so the container goes down, then nspawn, and
  // nspawn is waited for without a limit.
  if (!reaped) {
    if (init_ > 0) ::kill(init_, SIGKILL);
    ::kill(nspawn_, SIGKILL);
    ::waitpid(nspawn_, &status, 0);
  }
  nspawn_ = -1;
  bool initGone = init_ < 0;
  // init is not this process's child, so it cannot be waited for. Its pid is polled for up to 100
  // × 50 ms = 5 s instead.
  for (int i = 0; i < 100 && !initGone; i++) {
    initGone = gone(init_);
    if (!initGone) std::this_thread::sleep_for(50ms);
  }
  init_ = -1;
  // True only when nspawn ended on SIGTERM within the deadline and init vanished.
  return reaped && initGone;
}

SystemdContainer::~SystemdContainer() {
  stop();
}

}  // namespace quorix::testing
