// The customer space as a customer meets it: Debian's chromium, driven by
// the journeys of tests/browser, through the real nginx, PHP-FPM, broker and
// database of an installed server, with tunnels from the cli node to the
// server node's wg0. A journey asks this test for what needs the rig (a
// tunnel from the file it downloaded, traffic, a withdrawn session key) with
// one "@rig {json}" line and reads one line of JSON back.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "config/config.h"
#include "core/file.h"
#include "core/strings.h"
#include "session/base64url.h"
#include "session/session.h"
#include "support/live.h"
#include "support/webstack.h"

// The parent's whole environment is copied into the journey's, after the entries the test sets.
extern char** environ;

namespace quorix::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Journey scripts are found here by file name.
const fs::path kBrowserDir = fs::path(QUORIX_TEST_DATA) / "browser";
const fs::path kPlaywright = fs::path(QUORIX_TEST_DATA) / "node/node_modules/playwright-core";
const char* kChromium = "/usr/bin/chromium";
const char* kZbarimg = "/usr/bin/zbarimg";
// Journeys are told to save their downloads here; SetUp creates the directory.
const char* kDownloads = "/run/quorix-test/downloads";
// The portal's session files live here as "sess_<cookie>"; `expireSession` edits them in place.
const char* kSessions = "/quorix/webapp/portal/sessions";

// What a journey printed and how it ended.
struct JourneyRun {
  // -1 means node never started. Otherwise it is the exit code, or 128 plus the signal number when
  // node was killed.
  int status = -1;
  std::string transcript;
};

using RigHandler = std::function<json(const json&)>;

// Runs one journey with node, answering its "@rig" lines through `handle`;
// a journey still running after `limit` is killed and fails.
JourneyRun runJourney(const std::string& script, const std::map<std::string, std::string>& env,
                      const RigHandler& handle, std::chrono::seconds limit = 150s) {
  // `in` carries answers to node's stdin, and `out` carries node's stdout and stderr together.
  // O_CLOEXEC keeps the parent's pipe ends out of the child, and the dup2 copies onto 0, 1 and 2
  // do not carry that flag.
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC)) return {-1, "pipe failed"};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  std::vector<std::string> entries;
  for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
  // The journey's own deadline is 10 s shorter than the kill, so it can stop and report first.
  // With the default 150 s limit it gets 140000 ms.
  entries.push_back("QUORIX_JOURNEY_DEADLINE_MS=" + std::to_string((limit - 10s).count() * 1000));
  for (char** e = environ; *e; e++) entries.push_back(*e);
  std::vector<char*> envp;
  for (auto& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string path = (kBrowserDir / script).string();
  std::vector<std::string> argv = {"node", path};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid;
  // `posix_spawnp` looks node up on PATH and returns its error number rather than setting errno,
  // hence the `strerror(rc)` below.
  int rc = posix_spawnp(&pid, "node", &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop the child's pipe ends, or `read` on out[0] would never see end-of-file
  // after node exits.
  close(in[0]);
  close(out[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    return {-1, std::string("cannot start node: ") + std::strerror(rc)};
  }
  // With SIGPIPE ignored, answering a journey that has already exited fails the write instead of
  // killing the test process.
  signal(SIGPIPE, SIG_IGN);

  JourneyRun run;
  std::string pending;
  auto deadline = std::chrono::steady_clock::now() + limit;
  bool killed = false;
  // The loop runs until node's output ends or the deadline passes; the time left is worked out
  // again on each pass.
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    pollfd fd = {out[0], POLLIN, 0};
    // A timeout or an interrupted poll goes back to the top, where a passed deadline leads to the
    // kill.
    if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[8192];
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // End of file or a read error ends the loop, and the child is reaped below.
    if (n <= 0) break;
    pending.append(buf, static_cast<size_t>(n));
    size_t nl;
    // Only complete lines are handled; a partial line waits in `pending` for more bytes.
    while ((nl = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      run.transcript += line + "\n";
      if (!startsWith(line, "@rig ")) continue;
      // A malformed request is parsed without throwing into a discarded value. A handler's lookup
      // on it then throws, and the catch below turns that into an ok:false answer instead of
      // ending the test.
      json request = json::parse(line.substr(5), nullptr, false);
      json answer;
      try {
        answer = handle(request);
      } catch (const std::exception& e) {
        answer = {{"ok", false}, {"error", e.what()}};
      }
      // Each answer is a single line of JSON, matching the one line the journey waits for.
      std::string reply = answer.dump() + "\n";
      run.transcript += "   -> " + answer.dump() + "\n";
      if (write(in[1], reply.data(), reply.size()) != static_cast<ssize_t>(reply.size()))
        run.transcript += "   (the answer could not be written)\n";
    }
  }
  // Output left without a final newline is still kept in the transcript.
  run.transcript += pending;
  close(in[1]);
  close(out[0]);
  int status = 0;
  // `waitpid` is retried when interrupted, so the child is reaped after it exits or is killed.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (killed) run.transcript += "(killed after " + std::to_string(limit.count()) + " s)\n";
  return run;
}

class PortalBrowser : public WebStackTest {
 protected:
  // The checks that need no server run first and skip the test, so nothing is started when a tool
  // is missing.
  void SetUp() override {
    // Cheap checks first: without a browser the stack is not worth starting.
    if (access(kChromium, X_OK) != 0) GTEST_SKIP() << "Debian's chromium is not installed";
    if (!fs::exists(kPlaywright / "index.mjs"))
      GTEST_SKIP() << "playwright-core is not installed in tests/node (run tools/install-deps)";
    try {
      if (runProgram({"node", "--version"}).status != 0) GTEST_SKIP() << "node does not run";
    } catch (const std::exception& e) {
      GTEST_SKIP() << "node is not installed: " << e.what();
    }
    WebStackTest::SetUp();
    // A skip or fatal failure in the base SetUp leaves nothing more to set up.
    if (IsSkipped() || HasFatalFailure()) return;
    // Another test's nginx on srv's ports would answer for ours (ctest's
    // lock keeps them apart only within one ctest run).
    ASSERT_TRUE(ownNginx()) << "another server holds srv's web ports\n" << logs();
    // The broker's children read the configuration file, not our environment.
    config::set("WG_ENDPOINT", kHost);
    // The endpoint is also placed in this process's own environment.
    setenv("QUORIX_WG_ENDPOINT", kHost, 1);
    fs::create_directories(kDownloads);
  }

  // Taking the cli node's tunnel down comes before the server network is cleared, and it runs even
  // when a journey failed or never brought the tunnel up.
  void TearDown() override {
    inNode("cli", {"wg-quick", "down", "wg0"});
    clearServerNetwork();
    WebStackTest::TearDown();
  }

  // True once this test's nginx has written its pid file, which it does only
  // after binding its ports, and still runs.
  static bool ownNginx() {
    // The pid file is polled up to 400 times, 10 ms apart, for about 4 s. Signal 0 only checks
    // that the process exists.
    for (int i = 0; i < 400; i++) {
      auto pid = parseInt(trim(readFile("/run/quorix-test/web/nginx.pid").value_or("")));
      if (pid && *pid > 0 && kill(static_cast<pid_t>(*pid), 0) == 0) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // Runs a journey as `account`; it passes when every check did.
  void journey(const std::string& script, const std::string& account,
               std::map<std::string, std::string> env = {}) {
    // These variables are everything a journey learns of the rig. The password is looked up by
    // account, so an account that `customer` never created gets an empty one.
    env["QUORIX_PORTAL_URL"] = baseUrl();
    env["QUORIX_ACCOUNT"] = account;
    env["QUORIX_PASSWORD"] = passwords_[account];
    env["QUORIX_SCREENSHOTS"] = (fs::path(QUORIX_BINARY).parent_path() / "screenshots").string();
    env["QUORIX_DOWNLOADS"] = kDownloads;
    if (access(kZbarimg, X_OK) == 0) env["QUORIX_ZBARIMG"] = kZbarimg;
    // Each "@rig" line the journey prints is answered by `rig` on this fixture.
    JourneyRun run = runJourney(script, env, [this](const json& r) { return rig(r); });
    std::printf("--- %s\n%s", script.c_str(), run.transcript.c_str());
    EXPECT_EQ(run.status, 0) << script << " failed (its lines above)\n" << logs();
    // The exit status alone is not trusted: the transcript must also hold a summary with zero
    // failures.
    EXPECT_NE(run.transcript.find(" passed, 0 failed\n"), std::string::npos) << script;
    // A warning or notice on any page the journey opened is a fault too.
    std::string errors = readFile("/var/log/nginx/error.log").value_or("");
    // Any "PHP " text in nginx's error log fails the journey.
    EXPECT_EQ(errors.find("PHP "), std::string::npos) << errors.substr(0, 3000);
    // A "FAIL " line anywhere in the transcript fails the test even when the summary and exit
    // status look good.
    EXPECT_FALSE(startsWith(run.transcript, "FAIL ") ||
                 run.transcript.find("\nFAIL ") != std::string::npos)
        << script;
  }

  // `newCustomer` returns the new account's password, and an empty one means the account was not
  // made.
  void customer(const std::string& username) {
    passwords_[username] = newCustomer(username);
    ASSERT_FALSE(passwords_[username].empty());
  }
  // Devices created here go through the command line as the server's admin, not through the
  // portal.
  void device(const std::string& account, const std::string& name) {
    RunResult r = quorix({"device", "create", "--name=" + name, "--account=" + account});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  // Returns an empty string when the command fails or prints no JSON, so callers compare against
  // "" or hand it on.
  std::string configOf(const std::string& name) {
    RunResult r = quorix({"--output=json", "device", "config", "--name=" + name});
    json j = json::parse(r.out, nullptr, false);
    if (r.status != 0 || j.is_discarded()) return "";
    return j["results"]["device_config"][0].value("config", "");
  }

  // Brings up the cli node's tunnel from a configuration text as it was
  // handed out, less its DNS line (the node has no resolver to switch).
  std::string tunnel(const std::string& printed) {
    // Returns an empty string on success and otherwise the failing step's error, which `rig` hands
    // back to the journey.
    std::string text;
    for (std::string_view line : split(printed, '\n'))
      if (!startsWith(line, "DNS = ")) text += std::string(line) + "\n";
    // Any existing tunnel is taken down first, so "up" does not meet an interface that is already
    // there; a failure here is ignored.
    inNode("cli", {"wg-quick", "down", "wg0"});
    // umask 077 makes the written file, which holds a private key, readable only by its owner. The
    // text arrives on the shell's stdin.
    RunResult w = inNode("cli", {"sh", "-c", "umask 077; cat > /etc/wireguard/wg0.conf"}, text);
    if (w.status != 0) return "writing the configuration in cli: " + w.err;
    RunResult up = inNode("cli", {"wg-quick", "up", "wg0"});
    if (up.status != 0) return "wg-quick up: " + up.err;
    return "";
  }
  // A single packet with a 2 s wait, sent through wg0, tests whether the tunnel carries traffic at
  // all.
  bool ping() {
    return inNode("cli", {"ping", "-c", "1", "-W", "2", "-I", "wg0", "10.8.0.1"}).status == 0;
  }

  // What the journeys may ask of the rig.
  json rig(const json& r) {
    const std::string what = r.value("do", "");
    if (what == "tunnel") {
      std::string file = readFile(r.value("file", "")).value_or("");
      // "same" is true only when the downloaded file is not empty and matches the text the command
      // line prints for that device.
      bool same = !file.empty() && file == configOf(r.value("device", ""));
      std::string failure = tunnel(file);
      // A ping is tried only once the tunnel has come up.
      return {{"ok", failure.empty()},
              {"same", same},
              {"ping", failure.empty() && ping()},
              {"error", failure}};
    }
    if (what == "ping") return {{"ok", ping()}};
    // Taking the tunnel down and up again, then pinging, shows whether the peer still accepts it.
    if (what == "bounce") {
      inNode("cli", {"wg-quick", "down", "wg0"});
      RunResult up = inNode("cli", {"wg-quick", "up", "wg0"});
      if (up.status != 0) return {{"ok", false}, {"error", up.err}};
      return {{"ok", ping()}};
    }
    // The first ping waits for the handshake. After it, 100 packets of 1000 bytes each, sent 2 ms
    // apart, make up the traffic.
    if (what == "traffic") {
      // About 100 kB each way, once the handshake is done.
      if (!ping()) return {{"ok", false}, {"error", "the tunnel passes nothing"}};
      RunResult p = inNode("cli", {"ping", "-q", "-c", "100", "-i", "0.002", "-s", "1000", "-W",
                                   "2", "-I", "wg0", "10.8.0.1"});
      if (p.status != 0) return {{"ok", false}, {"error", p.out + p.err}};
      return {{"ok", true}};
    }
    // Overwrites the key file at kKeyPath with kKeyBytes random bytes, readable only by its owner.
    if (what == "rekey") {
      std::string key(session::kKeyBytes, '\0');
      std::ifstream("/dev/urandom", std::ios::binary)
          .read(key.data(), static_cast<std::streamsize>(key.size()));
      writeFile(session::kKeyPath, key, 0600);
      return {{"ok", true}};
    }
    if (what == "expire") return {{"ok", expireSession(r.value("session", ""))}};
    return {{"ok", false}, {"error", "unknown request"}};
  }

  // Puts a well-signed but expired token for the same account into the
  // portal's session file of that cookie, in place of its live one.
  bool expireSession(const std::string& cookie) {
    // Only cookies of 20 to 128 letters, digits, ',' and '-' are accepted, so the value can hold
    // no '/' or '.' before it becomes part of a path.
    if (!std::regex_match(cookie, std::regex("[A-Za-z0-9,-]{20,128}"))) return false;
    const std::string file = std::string(kSessions) + "/sess_" + cookie;
    std::string held = readFile(file).value_or("");
    std::smatch m;
    // The token looks like "v1.<base64url account>.<digits>.<43 characters>". The first group
    // holds the account, which is decoded to mint the replacement for the same account.
    if (!std::regex_search(held, m,
                           std::regex(R"(v1\.([A-Za-z0-9_-]+)\.([0-9]+)\.[A-Za-z0-9_-]{43})")))
      return false;
    auto account = session::base64urlDecode(m[1].str());
    if (!account) return false;
    // The clock is moved kLifetime plus an hour into the past only for this `mint` and then
    // restored, so the new token is already expired but correctly signed.
    auto saved = session::ops().now;
    session::ops().now = [] { return std::chrono::system_clock::now() - session::kLifetime - 1h; };
    std::string expired = session::mint(*account);
    session::ops().now = saved;
    // If the new token's digits differ in count, the text no longer lines up with the old one, and
    // the function gives up instead of writing.
    if (expired.size() != m.str(0).size()) return false;  // the session's string keeps its length
    held.replace(static_cast<size_t>(m.position(0)), expired.size(), expired);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << held;  // keeps the pool's ownership
    return true;
  }

  // Passwords by username, filled in by `customer` and read by `journey`.
  std::map<std::string, std::string> passwords_;
};

TEST_F(PortalBrowser, ACustomerSignsInAndFiveWrongPasswordsLockTheSignIn) {
  customer("alice");
  customer("carol");
  // carol is the account the journey locks with wrong passwords, while alice signs in normally.
  journey("sign_in.mjs", "alice",
          {{"QUORIX_BRAKE_ACCOUNT", "carol"}, {"QUORIX_BRAKE_PASSWORD", passwords_["carol"]}});
  // The lock holds after the journey, and the audit log shows five wrong-password failures
  // followed by one refusal for the locked account.
  EXPECT_EQ(text("SELECT COUNT(*) FROM accounts WHERE username = 'carol'"
                 " AND login_locked_until > NOW()"),
            "1\n");
  EXPECT_EQ(text("SELECT detail, COUNT(*) FROM audit_log WHERE action = 'login.failure'"
                 " AND target = 'carol' GROUP BY detail ORDER BY detail"),
            "account locked\t1\naccount password\t5\n");
}

TEST_F(PortalBrowser, ACustomerDownloadsAConfigurationAndConnects) {
  customer("alice");
  journey("device_connects.mjs", "alice", {{"QUORIX_DEVICE", "laptop"}});
  // The device the journey created belongs to alice and is enabled.
  EXPECT_EQ(text("SELECT d.name, a.username, d.state FROM devices d JOIN accounts a"
                 " ON a.id = d.account_id"),
            "laptop\talice\tenable\n");
}

TEST_F(PortalBrowser, ACustomerRenamesDisablesEnablesAndDeletesADevice) {
  customer("alice");
  device("alice", "phone");
  // The tunnel is up and passing traffic before the journey, so the device it changes is
  // connected.
  ASSERT_EQ(tunnel(configOf("phone")), "");
  ASSERT_TRUE(ping());
  journey("device_changes.mjs", "alice",
          {{"QUORIX_DEVICE", "phone"}, {"QUORIX_RENAME_TO", "tablet"}});
  // After the deletion no device row is left and wg0 lists no peers.
  EXPECT_EQ(text("SELECT COUNT(*) FROM devices"), "0\n");
  EXPECT_EQ(trim(runProgram({"wg", "show", "wg0", "peers"}).out), "");
  // The rename is logged under the old name, and every later action under the new one.
  EXPECT_EQ(
      text("SELECT actor, action, target FROM audit_log WHERE action IN"
           " ('device.rename', 'device.disable', 'device.enable', 'device.delete') ORDER BY id"),
      "account:alice\tdevice.rename\tphone\n"
      "account:alice\tdevice.disable\ttablet\n"
      "account:alice\tdevice.enable\ttablet\n"
      "account:alice\tdevice.delete\ttablet\n");
}

TEST_F(PortalBrowser, ACustomerChangesThePasswordAndSigningOutLeavesNothingBehind) {
  customer("alice");
  device("alice", "secret-laptop");
  // The stored hash is kept to show that the journey's password change reached the database.
  const std::string hash = text("SELECT password FROM accounts WHERE username = 'alice'");
  journey("password_sign_out.mjs", "alice", {{"QUORIX_DEVICE", "secret-laptop"}});
  EXPECT_NE(text("SELECT password FROM accounts WHERE username = 'alice'"), hash);
  // Exactly one reset row, made by alice's own account.
  EXPECT_EQ(text("SELECT actor, target FROM audit_log WHERE action = 'account.passwordReset'"),
            "account:alice\talice\n")
      << "one new password, from the customer's own session";
}

TEST_F(PortalBrowser, ForgedFormsForeignDevicesMarkupAndDeadSessionsAreRefused) {
  customer("alice");
  customer("bob");
  device("alice", "laptop");
  device("bob", "bobs-phone");
  const std::string rows =
      "SELECT d.id, d.name, d.state, IFNULL(d.disabled_by, ''), a.username, d.private_key"
      " FROM devices d JOIN accounts a ON a.id = d.account_id ORDER BY d.name";
  // Device rows, private keys included, and the password hashes are kept so the journey's forged
  // requests can be shown to have changed nothing.
  const std::string before = text(rows);
  const std::string hashes = text("SELECT username, password FROM accounts ORDER BY username");
  journey("attacks.mjs", "alice",
          {{"QUORIX_DEVICE", "laptop"},
           {"QUORIX_OTHER_ACCOUNT", "bob"},
           {"QUORIX_OTHER_PASSWORD", passwords_["bob"]},
           {"QUORIX_OTHER_DEVICE", "bobs-phone"}});
  EXPECT_EQ(text(rows), before) << "nothing the attacks tried changed a device";
  EXPECT_EQ(text("SELECT username, password FROM accounts ORDER BY username"), hashes)
      << "no forged form reset a password";
}

// For people to look at: build/screenshots/portal-*-{390,1280}.png.
TEST_F(PortalBrowser, ThePagesFitAPhoneAndADesktop) {
  customer("alice");
  device("alice", "laptop");
  device("alice", "phone");
  // One disabled device and traffic on the other, so the pages have both states and nonzero
  // figures to show.
  ASSERT_EQ(quorix({"device", "disable", "--name=phone"}).status, 0);
  ASSERT_EQ(tunnel(configOf("laptop")), "");
  json moved = rig({{"do", "traffic"}});
  ASSERT_TRUE(moved.value("ok", false)) << moved.dump();
  journey("screenshots.mjs", "alice", {{"QUORIX_DEVICE", "laptop"}});
}

}  // namespace
}  // namespace quorix::testing
