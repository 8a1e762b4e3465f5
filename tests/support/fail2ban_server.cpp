/*
 * Runs a real fail2ban-server for one test inside the rig's private mount namespace, with tmpfs
 * layers holding Debian's configuration plus the test's jails. The constructor checks the rig and
 * the tool, then start() writes the configuration, launches the daemon and polls `fail2ban-client
 * status` until every jail is listed. Any problem is kept in failure_ rather than thrown;
 * Fail2banTest turns a missing install into a skip and any other failure into a fatal assertion.
 * The destructor stops the daemon by pid, and failLogins feeds a jail's log the lines its sshd
 * filter matches.
 */
#include "support/fail2ban_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <thread>

#include "core/file.h"
#include "core/process.h"
#include "core/strings.h"
#include "support/rig.h"

namespace quorix::testing {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Compared by content in Fail2banTest::SetUp to tell a skip from a failure.
constexpr const char* kNotInstalled = "fail2ban is not installed";
// Holds the saved copy of /etc/fail2ban, every jail's log, the server log and the daemon's stdout.
constexpr const char* kDir = "/run/quorix-test/fail2ban";

// Every file fail2ban keeps: its server socket, pid file and database.
// /var/log stays the host's, so the server logs into the test's directory.
constexpr const char* kServerSettings =
    "[Definition]\n"
    "logtarget = /run/quorix-test/fail2ban/server.log\n"
    "socket = /run/fail2ban/fail2ban.sock\n"
    "pidfile = /run/fail2ban/fail2ban.pid\n"
    "dbfile = /var/lib/fail2ban/fail2ban.sqlite3\n";

// Debian's nftables action makes a set of single addresses, into which
// fail2ban "bans" a block without error while the kernel drops nothing; an
// interval set holds blocks.
constexpr const char* kNftablesLocal =
    "[Definition]\n"
    "_nft_add_set = <nftables> add set <table_family> <table> <addr_set> "
    "\\{ type <addr_type>\\; flags interval\\; \\}\n"
    "              <_nft_for_proto-<type>-iter>\n"
    "              <nftables> add rule <table_family> <table> <chain> %(rule_stat)s\n"
    "              <_nft_for_proto-<type>-done>\n";

// Returns "" on success or the error text, which start() stores in failure_.
std::string mountTmpfs(const char* dir) {
  fs::create_directories(dir);
  if (::mount("tmpfs", dir, "tmpfs", 0, "mode=0755") != 0)
    return std::string("mount tmpfs on ") + dir + ": " + std::strerror(errno);
  return "";
}

// The installer's jails come from Debian's files; the test's are the only
// ones enabled, and they read jail.d/*.conf first, so the program's
// overrides file (later in jail.d) wins, as on a real server.
std::string jailFile(const std::vector<Fail2banJail>& jails) {
  // The polling backend reads the log files directly, and the dummy actions change no firewall.
  std::string text =
      "[DEFAULT]\n"
      "backend = polling\n"
      "banaction = dummy\n"
      "banaction_allports = dummy\n";
  // Each jail uses the sshd filter on kDir/<name>.log, and its extra settings are appended
  // verbatim after these lines.
  for (const Fail2banJail& jail : jails)
    text += "\n[" + jail.name + "]\nenabled = true\nfilter = sshd\nlogpath = " + std::string(kDir) +
            "/" + jail.name + ".log\n" + jail.settings;
  return text;
}

}  // namespace

Fail2banServer::Fail2banServer(const std::vector<Fail2banJail>& jails) {
  if (!inRig()) {
    failure_ = "needs the test rig's private mount namespace";
    return;
  }
  if (proc::findTool("fail2ban-server").empty()) {
    failure_ = kNotInstalled;
    return;
  }
  privateDirectories();
  start(jails);
}

void Fail2banServer::start(const std::vector<Fail2banJail>& jails) {
  fs::create_directories(kDir);
  std::string copy = std::string(kDir) + "/etc";
  // Taken before the tmpfs mounts, which would otherwise hide Debian's files.
  fs::copy("/etc/fail2ban", copy, fs::copy_options::recursive);
  for (const char* dir : {"/etc/fail2ban", "/run/fail2ban", "/var/lib/fail2ban"})
    if (failure_ = mountTmpfs(dir); !failure_.empty()) return;
  // Restores the saved files onto the empty tmpfs, so edits from here on touch only this layer.
  fs::copy(copy, "/etc/fail2ban", fs::copy_options::recursive);
  // Without this file, Debian's own jail defaults would stay in force beside the test's jails.
  fs::remove("/etc/fail2ban/jail.d/defaults-debian.conf");
  writeFile("/etc/fail2ban/fail2ban.local", kServerSettings);
  writeFile("/etc/fail2ban/action.d/nftables.local", kNftablesLocal);
  writeFile("/etc/fail2ban/jail.d/installer.conf", jailFile(jails));
  // Created empty up front because failLogins opens the log without O_CREAT.
  for (const Fail2banJail& jail : jails) writeFile(logOf(jail.name), "");

  // Its actions run nft from /usr/sbin.
  pid_ = startDaemon({"/usr/bin/env", std::string("PATH=") + proc::kToolPath,
                      "/usr/bin/fail2ban-server", "-f", "-x"},
                     std::string(kDir) + "/stdout.log");
  if (pid_ < 0) {
    failure_ = std::string("cannot start fail2ban-server: ") + std::strerror(errno);
    return;
  }
  // Polls every 50 ms for up to 20 s; ready means status exits 0 and its output mentions every
  // jail name.
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    RunResult status = client({"status"});
    bool all = status.status == 0;
    for (const Fail2banJail& jail : jails)
      all = all && status.out.find(jail.name) != std::string::npos;
    if (all) return;
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      // The child is already reaped here, so the destructor must not signal this pid.
      pid_ = -1;
      failure_ = "fail2ban-server ended: " + serverLog();
      return;
    }
    std::this_thread::sleep_for(50ms);
  }
  // pid_ stays set on timeout, so the destructor still stops the server.
  failure_ = "fail2ban-server did not list its jails in time: " + serverLog();
}

Fail2banServer::~Fail2banServer() {
  // Also covers a server that was never started or has already been reaped.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // Up to 200 × 50 ms = 10 s for SIGTERM before SIGKILL and a blocking wait.
  for (int i = 0; i < 200; i++) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(50ms);
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
}

std::string Fail2banServer::logOf(const std::string& jail) const {
  return std::string(kDir) + "/" + jail + ".log";
}

void Fail2banServer::failLogins(const std::string& jail, const std::string& ip, int count) const {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  // Syslog-style local time, e.g. "Mar  5 09:04:11"; every line of one call shares it.
  std::strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &tm);
  std::string lines;
  // Each line gets its own pid and port: count = 3 gives sshd[4000..4002] and ports 50000..50002.
  for (int i = 0; i < count; i++)
    lines += std::string(stamp) + " srv sshd[" + std::to_string(4000 + i) +
             "]: Failed password for root from " + ip + " port " + std::to_string(50000 + i) +
             " ssh2\n";
  UniqueFd fd(::open(logOf(jail).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  writeAllOrThrow(fd.get(), lines, logOf(jail));
}

RunResult Fail2banServer::client(std::vector<std::string> args) const {
  args.insert(args.begin(), "/usr/bin/fail2ban-client");
  // fail2ban-client finds the server through the configuration in this namespace's /etc/fail2ban.
  return runProgram(args);
}

std::string Fail2banServer::serverLog() const {
  // A missing file adds nothing to the text.
  return readFile(std::string(kDir) + "/server.log").value_or("") +
         readFile(std::string(kDir) + "/stdout.log").value_or("");
}

void Fail2banTest::SetUp() {
  DbTest::SetUp();
  if (IsSkipped() || HasFatalFailure()) return;
  // The schema is migrated before the server starts.
  migrate();
  server_ = std::make_unique<Fail2banServer>(jails());
  if (server_->failure() == kNotInstalled) GTEST_SKIP() << kNotInstalled;
  ASSERT_EQ(server_->failure(), "");
}

void Fail2banTest::TearDown() {
  // The server is stopped before DbTest tears down its part.
  server_.reset();
  DbTest::TearDown();
}

}  // namespace quorix::testing
