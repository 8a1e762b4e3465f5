/*
 * Builds the far ends that tests talk to: a throwaway CA with one leaf certificate, and Peer
 * daemons started in the lan node through `rig exec`. TestCa shells out to openssl in a temporary
 * directory, and trustInThisProcess puts the CA and the peer names into the private /etc. Each
 * Peer is spawned with stdout on a pipe and stderr in a file, is waited on until its ready mark
 * shows, and is checked to own its pid before the constructor returns. stop() ends and reaps the
 * daemon, closes the pipe and removes the directory; the destructor and every constructor failure
 * path go through it.
 */
#include "support/peers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/rig.h"
#include "support/run.h"

// Passed unchanged to posix_spawn, so peers inherit the test's environment.
extern char** environ;

namespace quorix::testing {

namespace {

// Generous: the bound only turns a daemon that never comes up into a clear
// failure instead of a test that hangs until ctest's timeout.
constexpr auto kReadyBound = std::chrono::seconds(20);

// mkdtemp fills in the XXXXXX in place; failure throws.
std::string makeTempDir(const char* prefix) {
  std::string tmpl = std::string("/tmp/") + prefix + "-XXXXXX";
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp: " + std::string(strerror(errno)));
  return tmpl;
}

// "" when the file cannot be read.
std::string readAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void openssl(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  RunResult r = runProgram(argv);
  // The message names the subcommand, e.g. "openssl req failed: ...", with openssl's stderr.
  if (r.status != 0) throw std::runtime_error("openssl " + args[0] + " failed: " + r.err);
}

std::string script(const char* name) {
  return std::string(QUORIX_TEST_DATA) + "/support/" + name;
}

// ECHILD counts as exited, since the child was already reaped and nothing is left to wait for;
// polls every 10 ms.
bool waitExit(pid_t pid, std::chrono::milliseconds bound) {
  auto end = std::chrono::steady_clock::now() + bound;
  while (true) {
    int status;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid || (r < 0 && errno == ECHILD)) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

// Keys are P-256 and unencrypted (-nodes); the CA is self-signed, valid for two days and allowed
// to sign certificates.
TestCa::TestCa() : dir_(makeTempDir("quorix-ca")) {
  const std::string d = dir_ + "/";
  const std::vector<std::string> p256 = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                                         "-nodes"};
  std::vector<std::string> ca = {"req", "-x509"};
  ca.insert(ca.end(), p256.begin(), p256.end());
  ca.insert(ca.end(), {"-keyout", d + "ca.key", "-out", d + "ca.crt", "-subj", "/CN=quorix test CA",
                       "-days", "2", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                       "keyUsage=critical,keyCertSign,cRLSign"});
  openssl(ca);
  std::vector<std::string> csr = {"req"};
  csr.insert(csr.end(), p256.begin(), p256.end());
  csr.insert(csr.end(),
             {"-keyout", d + "leaf.key", "-out", d + "leaf.csr", "-subj", "/CN=relay.test"});
  openssl(csr);
  // Names every host and the address the peers are reached by, so TLS checks pass for each of
  // them.
  writeFile(d + "leaf.ext",
            "subjectAltName=DNS:relay.test,DNS:hook.test,DNS:release.test,IP:10.99.1.2\n"
            "basicConstraints=critical,CA:FALSE\n"
            "keyUsage=critical,digitalSignature\n"
            "extendedKeyUsage=serverAuth\n");
  // The extensions come from leaf.ext, so the leaf is a server certificate that cannot act as a
  // CA.
  openssl({"x509", "-req", "-in", d + "leaf.csr", "-CA", d + "ca.crt", "-CAkey", d + "ca.key",
           "-set_serial", "2", "-days", "2", "-extfile", d + "leaf.ext", "-out", d + "leaf.crt"});
}

TestCa::~TestCa() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing.
  std::filesystem::remove_all(dir_, ec);
}

void TestCa::trustInThisProcess() const {
  // Only inside the rig is /etc a private layer; outside it this would
  // replace the machine's own trust store.
  if (!inRig()) throw std::runtime_error("trustInThisProcess needs the rig's private /etc");
  privateDirectories();
  // Replaces the bundle outright, so no other CA is trusted by this process.
  writeFile("/etc/ssl/certs/ca-certificates.crt", readAll(caCert()));
  std::string hosts = readAll("/etc/hosts");
  // Keeps the appended entry on a line of its own.
  if (!hosts.empty() && hosts.back() != '\n') hosts += '\n';
  writeFile("/etc/hosts", hosts + kPeerAddress + " relay.test hook.test release.test\n");
}

Peer Peer::smtp(const std::string& mode, int port, const TestCa& ca) {
  std::string dir = makeTempDir("quorix-smtp");
  // The relay's log file lives in the peer's directory, which records() reads and stop() removes.
  return Peer({"/usr/bin/python3", script("smtp_relay.py"), mode, kPeerAddress,
               std::to_string(port), ca.cert(), ca.key(), dir + "/log.jsonl"},
              dir, port);
}

Peer Peer::webhook(int port, const TestCa* ca) {
  std::string dir = makeTempDir("quorix-hook");
  std::vector<std::string> argv = {"/usr/bin/python3", script("webhook_receiver.py"), kPeerAddress,
                                   std::to_string(port), dir + "/log.jsonl"};
  // Cert and key follow only for HTTPS; without them the receiver gets just address, port and log.
  if (ca) argv.insert(argv.end(), {ca->cert(), ca->key()});
  return Peer(argv, dir, port);
}

Peer Peer::release(int port, const std::string& root, const TestCa& ca) {
  // No log path is passed, so records() on this peer finds no log and returns nothing.
  return Peer({"/usr/bin/python3", script("release_server.py"), std::to_string(port), root,
               ca.cert(), ca.key()},
              makeTempDir("quorix-release"), port);
}

Peer Peer::sshd(const std::string& config, const std::string& dir, int port) {
  // sshd only logs; with -e its log is its standard error. The config path
  // joined to -f stays in the listener's process title, so the pid check
  // below knows this server from another test's.
  return Peer({"/usr/sbin/sshd", "-f" + config, "-D", "-e"}, dir, port,
              {"Server listening on", true});
}

// Python peers print "ready" on stdout once they serve.
Peer::Peer(std::vector<std::string> daemon, std::string dir, int port)
    : Peer(std::move(daemon), std::move(dir), port, {"ready\n", false}) {}

Peer::Peer(std::vector<std::string> daemon, std::string dir, int port, ReadyMark mark)
    : port_(port), dir_(std::move(dir)) {
  // `rig exec` execs its way into the node (nsenter without a pid
  // namespace does not fork), so the child's pid ends up the daemon's.
  const char* home = std::getenv("QUORIX_RIG_HOME");
  // Without QUORIX_RIG_HOME the launcher is looked up at the relative path rig/rig.
  std::vector<std::string> argv = {std::string(home ? home : "rig") + "/rig", "exec", "lan", "--"};
  argv.insert(argv.end(), daemon.begin(), daemon.end());

  int out[2];
  // Both ends close on exec; dup2 onto descriptor 1 clears that flag on the copy, so the child
  // keeps only its stdout.
  if (pipe2(out, O_CLOEXEC)) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  std::string err = dir_ + "/stderr";
  // stderr goes to a fresh 0600 file, which errors() reads and a stderr ready mark is searched in.
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> args;
  for (auto& s : argv) args.push_back(s.data());
  args.push_back(nullptr);
  int rc = posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // With the parent's write end closed, read returns 0 once the child is gone, which is how an
  // early exit is seen.
  close(out[1]);
  out_ = out[0];
  if (rc != 0) {
    pid_ = -1;
    // Closes the pipe and removes the directory; the destructor does not run when a constructor
    // throws.
    stop();
    // daemon[1] is the script path for Python peers and "-f<config>" for sshd.
    throw std::runtime_error("cannot start " + daemon[1] + ": " + strerror(rc));
  }

  std::string said;
  auto ready = [&] {
    // A stderr mark is searched in the whole file on each check; a stdout mark in what the pipe
    // has delivered so far.
    return (mark.onStderr ? errors() : said).find(mark.text) != std::string::npos;
  };
  auto end = std::chrono::steady_clock::now() + kReadyBound;
  while (!ready()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    std::string why;
    if (left.count() <= 0) {
      why = "not ready within " + std::to_string(kReadyBound.count()) + " s";
    } else {
      // A mark in the log file shows up without a word on the pipe: look again soon.
      pollfd p = {out_, POLLIN, 0};
      // Waits at most 20 ms at a time, so the stderr file is checked again even when the pipe
      // stays silent.
      int n = poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 20)));
      if (n <= 0) continue;
      char buf[256];
      // A read of 0 bytes is end of file: the child closed stdout without printing the mark.
      ssize_t got = read(out_, buf, sizeof buf);
      if (got > 0) {
        said.append(buf, static_cast<size_t>(got));
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      why = "exited before it was ready";
    }
    std::string message = daemon[1] + " on port " + std::to_string(port_) + ": " + why +
                          "\nstdout: " + said + "\nstderr: " + errors();
    // Runs before throwing so the daemon, pipe and directory are not left behind.
    stop();
    throw std::runtime_error(message);
  }

  // Ending it by pid is only safe if the pid is really the daemon's.
  std::string cmdline = readAll("/proc/" + std::to_string(pid_) + "/cmdline");
  if (cmdline.find(daemon[1]) == std::string::npos) {
    std::string message = "pid " + std::to_string(pid_) + " is not " + daemon[1];
    stop();
    throw std::runtime_error(message);
  }
}

Peer::Peer(Peer&& other) noexcept
    : pid_(other.pid_), out_(other.out_), port_(other.port_), dir_(std::move(other.dir_)) {
  // The moved-from object is left with nothing to stop, so its destructor does no harm.
  other.pid_ = -1;
  other.out_ = -1;
  other.dir_.clear();
}

Peer::~Peer() {
  stop();
}

// Safe to call more than once: each resource is reset after it is released.
void Peer::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // SIGTERM gets 3 s; after SIGKILL, up to 10 s more for the reap.
    if (!waitExit(pid_, std::chrono::milliseconds(3000))) {
      kill(pid_, SIGKILL);
      waitExit(pid_, std::chrono::milliseconds(10000));
    }
    pid_ = -1;
  }
  if (out_ >= 0) close(out_), out_ = -1;
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    dir_.clear();
  }
}

std::vector<nlohmann::json> Peer::records() const {
  std::vector<nlohmann::json> out;
  std::istringstream lines(readAll(dir_ + "/log.jsonl"));
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) out.push_back(nlohmann::json::parse(line));
  return out;
}

std::string Peer::errors() const {
  return readAll(dir_ + "/stderr");
}

// Stops at the first '=' and skips characters outside the alphabet, such as line breaks; a byte is
// emitted whenever eight bits are pending. "TWE=": T=19 and W=22 give 1238 with 12 bits, emitting
// 1238>>4 = 77 'M'; E=4 brings 10 bits, emitting (79236>>2)&0xff = 97 'a'.
std::string base64Decode(const std::string& text) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    auto pos = alphabet.find(c);
    if (pos == std::string::npos) continue;
    bits = (bits << 6) | static_cast<unsigned>(pos);
    count += 6;
    if (count >= 8) {
      count -= 8;
      // Bits above the ones still pending are masked off, so wrap-around of `bits` never reaches
      // the output.
      out.push_back(static_cast<char>((bits >> count) & 0xff));
    }
  }
  return out;
}

}  // namespace quorix::testing
