// Root's authorized keys as the real SSH server reads them: a managed key
// logs in while it is in the table and is refused once deleted, keys added
// by hand keep working and keep their bytes, and nothing a key's comment
// holds or two creates at once can leave a deleted key behind or drop a
// created one.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "core/file.h"
#include "core/strings.h"
#include "sshkeys/sshkeys.h"
#include "support/rig.h"
#include "support/run.h"

namespace quorix::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// sshd is given this same path as its AuthorizedKeysFile, so it reads exactly the file the
// commands write.
const std::string kKeys = sshkeys::kAuthorizedKeys;
// Scratch space for sshd's config, host key and log, and for the test key pairs.
const std::string kWork = "/run/quorix/ssh-test";

// sshd in this test's mount namespace, reading the test's /root; ended by
// its pid.
class RootSshd {
 public:
  // Writes a host key with no passphrase and a config, then starts sshd in the foreground (-D)
  // with its log on stderr (-e) sent to log_. It polls that log for up to 10 seconds for "Server
  // listening on", and stops early if sshd has exited. A timeout does not throw; callers check
  // ready().
  RootSshd() : port_(freeLoopbackPort()) {
    std::string dir = kWork + "/sshd";
    fs::create_directories(dir);
    RunResult host =
        runProgram({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", dir + "/host_key"});
    // A failed host key throws, so sshd_.emplace() in SetUp fails instead of starting a daemon
    // with no key.
    if (host.status != 0) throw std::runtime_error("ssh-keygen: " + host.err);
    // sshd listens on loopback only and accepts keys only: password and keyboard-interactive
    // logins and PAM are off, and root may log in by key alone.
    writeFile(dir + "/sshd_config",
              "Port " + std::to_string(port_) + "\nListenAddress 127.0.0.1\nHostKey " + dir +
                  "/host_key\nPidFile none\nUsePAM no\nPasswordAuthentication no\n"
                  "KbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\n"
                  "AuthorizedKeysFile " +
                  kKeys + "\n",
              0600);
    log_ = dir + "/log";
    pid_ = startDaemon({"/usr/sbin/sshd", "-D", "-e", "-f", dir + "/sshd_config"}, log_);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (log().find("Server listening on") == std::string::npos && running() &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Stops the daemon and waits for it, so no sshd is left holding the port after the test.
  ~RootSshd() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  bool ready() const { return log().find("Server listening on") != std::string::npos; }
  // waitpid with WNOHANG answers 0 while the child is alive. Once the child has exited, this call
  // reaps it and the answer is false.
  bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
  int port() const { return port_; }
  // The log is read fresh on every call; a missing file reads as "".
  std::string log() const { return readFile(log_).value_or(""); }

 private:
  int port_;
  pid_t pid_ = -1;
  std::string log_;
};

class SshKeysLogin : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The test is skipped when any of the openssh tools is absent, before anything is mounted.
    for (const char* tool : {"/usr/sbin/sshd", "/usr/bin/ssh", "/usr/bin/ssh-keygen"})
      if (!fs::exists(tool)) GTEST_SKIP() << tool << " is not installed (openssh-server)";
    migrate();
    // Root's home and sshd's privilege separation directory of this test
    // alone: the node's own stay untouched.
    ASSERT_EQ(::mount("tmpfs", "/root", "tmpfs", 0, "mode=0700"), 0) << std::strerror(errno);
    // sshd needs its privilege separation directory. A tmpfs over it and one over /root give each
    // test a fresh root home with no .ssh.
    fs::create_directories("/run/sshd");
    ASSERT_EQ(::mount("tmpfs", "/run/sshd", "tmpfs", 0, "mode=0755"), 0) << std::strerror(errno);
    fs::create_directories(kWork);
    // sshd starts after the mounts, so it sees the test's /root.
    sshd_.emplace();
    ASSERT_TRUE(sshd_->ready()) << sshd_->log();
  }
  void TearDown() override {
    // sshd is stopped before the base teardown.
    sshd_.reset();
    DbTest::TearDown();
  }

  // A new key pair under kWork; answers the public line.
  std::string newKey(const std::string& name, const std::string& comment = "") {
    // Each key is ed25519 with no passphrase, and its comment is set with -C. The .pub line is
    // answered without its trailing newline.
    std::string path = kWork + "/" + name;
    RunResult r =
        runProgram({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", comment, "-f", path});
    EXPECT_EQ(r.status, 0) << r.err;
    return std::string(trim(readFileOrThrow(path + ".pub")));
  }
  // "ok" when the key pair logs in as root, else what ssh said.
  std::string login(const std::string& name) {
    // The client ignores user config, any agent and known hosts, and offers only this key. Batch
    // mode means it never prompts, and the command "true" exits 0 only when the login worked.
    RunResult r = runProgram({"ssh",
                              "-F",
                              "/dev/null",
                              "-i",
                              kWork + "/" + name,
                              "-o",
                              "IdentitiesOnly=yes",
                              "-o",
                              "IdentityAgent=none",
                              "-o",
                              "BatchMode=yes",
                              "-o",
                              "StrictHostKeyChecking=no",
                              "-o",
                              "UserKnownHostsFile=/dev/null",
                              "-o",
                              "GlobalKnownHostsFile=/dev/null",
                              "-o",
                              "LogLevel=ERROR",
                              "-p",
                              std::to_string(sshd_->port()),
                              "root@127.0.0.1",
                              "true"});
    return r.status == 0 ? "ok" : std::string(trim(r.err));
  }
  static bool refused(const std::string& said) {
    // "Permission denied" in ssh's stderr marks a login sshd refused, as opposed to a connection
    // failure.
    return said.find("Permission denied") != std::string::npos;
  }

  json run(std::vector<std::string> args) {
    args.insert(args.begin(), "--output=json");
    RunResult r = quorix(args);
    // The parse is done with exceptions turned off; callers read success and errors from the
    // result.
    return json::parse(r.out, nullptr, false);
  }
  json ok(std::vector<std::string> args) {
    json j = run(args);
    EXPECT_EQ(j.value("success", false), true) << j.dump();
    return j;
  }
  std::string create(const std::string& name, const std::string& key) {
    json j = ok({"sshKey", "create", "--name=" + name, "--key=" + key});
    // Answers the new row's id, or "" when the result has none.
    return j["results"]["ssh_key"][0].value("id", "");
  }
  static std::string block(const std::vector<std::string>& keys) {
    // The managed block expected in the file. For example, block({a}) is begin marker, newline, a,
    // newline, end marker, newline.
    std::string out = std::string(sshkeys::kBeginMarker) + "\n";
    for (const auto& k : keys) out += k + "\n";
    return out + std::string(sshkeys::kEndMarker) + "\n";
  }
  // "<missing>" tells an absent file apart from an empty one.
  static std::string file() { return readFile(kKeys).value_or("<missing>"); }
  static int mode(const std::string& path) {
    struct stat st {};
    // Only the permission bits, setuid, setgid and sticky included, are kept; -1 means stat
    // failed.
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
  }
  std::string journal() { return text("SELECT action, target, detail FROM audit_log ORDER BY id"); }

  std::optional<RootSshd> sshd_;
};

TEST_F(SshKeysLogin, FirstKeyMakesThePrivateDirectoryAndLogsInUntilDeleted) {
  std::string a = newKey("a", "alice@laptop");
  // The fresh tmpfs /root has no .ssh, so create must make the directory itself.
  ASSERT_FALSE(fs::exists("/root/.ssh"));
  std::string id = create("alice", a);
  EXPECT_EQ(mode("/root/.ssh"), 0700);
  EXPECT_EQ(mode(kKeys), 0600);
  EXPECT_EQ(file(), block({a}));
  EXPECT_EQ(login("a"), "ok") << sshd_->log();

  json listed = ok({"sshKey", "list"});
  ASSERT_EQ(listed["results"]["ssh_key"].size(), 1u) << listed.dump();
  const json& item = listed["results"]["ssh_key"][0];
  EXPECT_EQ(item["id"], id);
  EXPECT_EQ(item["name"], "alice");
  EXPECT_EQ(item["public_key"], a);
  RunResult printed = runProgram({"ssh-keygen", "-lf", kWork + "/a.pub"});
  // ssh-keygen -lf prints size, fingerprint, comment and type, split on spaces, so field 1 is the
  // fingerprint.
  EXPECT_EQ(item["fingerprint"], std::string(split(printed.out, ' ').at(1)));
  // Plain `list` prints id, name and fingerprint, one tab-separated line per key.
  EXPECT_EQ(quorix({"sshKey", "list"}).out,
            id + "\talice\t" + item["fingerprint"].get<std::string>() + "\n");

  EXPECT_EQ(ok({"sshKey", "delete", "--id=" + id})["results"]["ssh_key"][0]["name"], "alice");
  // The last managed key takes both markers with it.
  EXPECT_EQ(file(), "");
  EXPECT_TRUE(refused(login("a"))) << login("a");
  std::string fp = item["fingerprint"];
  // Each audit row names the key by its name and carries its fingerprint as detail.
  EXPECT_EQ(journal(), "sshKey.create\talice\t" + fp + "\nsshKey.delete\talice\t" + fp + "\n");
  EXPECT_EQ(text("SELECT COUNT(*) FROM ssh_keys"), "0\n");
}

TEST_F(SshKeysLogin, KeysAddedByHandKeepTheirBytesAndTheirAccess) {
  std::string hand = newKey("hand", "added by hand"), a = newKey("a");
  fs::create_directories("/root/.ssh");
  // An old block in the middle, and a last line without its newline.
  std::string before = "# root's own keys\n" + hand + "\n", after = "# kept below\n";
  // The file holds a comment, a hand key, an old block with a stale key, and a last line with no
  // newline, at mode 0644.
  writeFile(kKeys, before + block({"ssh-ed25519 AAAAstale"}) + after.substr(0, after.size() - 1),
            0644);
  std::string id = create("a", a);
  // The expected result: the stale block is gone, the unterminated last line gains its newline,
  // and the new block goes at the end.
  std::string kept = before + after;
  EXPECT_EQ(file(), kept + block({a}));
  EXPECT_EQ(login("a"), "ok") << sshd_->log();
  EXPECT_EQ(login("hand"), "ok") << sshd_->log();

  ok({"sshKey", "delete", "--id=" + id});
  // Deleting the last managed key leaves the hand-written lines exactly as kept.
  EXPECT_EQ(file(), kept);
  EXPECT_TRUE(refused(login("a"))) << login("a");
  EXPECT_EQ(login("hand"), "ok") << sshd_->log();
}

TEST_F(SshKeysLogin, AKeyCommentHoldingTheEndMarkerCannotKeepADeletedKey) {
  std::string hand = newKey("hand");
  fs::create_directories("/root/.ssh");
  writeFile(kKeys, hand + "\n", 0600);
  // Key a's comment is the end marker's text, so its public line ends with that text.
  std::string a = newKey("a", std::string(sshkeys::kEndMarker)), b = newKey("b");
  create("a", a);
  std::string idB = create("b", b);
  ASSERT_EQ(login("b"), "ok") << sshd_->log();

  ok({"sshKey", "delete", "--id=" + idB});
  EXPECT_TRUE(refused(login("b"))) << login("b");
  EXPECT_EQ(login("a"), "ok");
  // The line ending in the marker text is still read as key a, not as the block's end. b is gone,
  // and the hand key above the block is unchanged.
  EXPECT_EQ(file(), hand + "\n" + block({a}));
}

TEST_F(SshKeysLogin, CreatesAtOnceAllReachTheBlock) {
  // A long file keeps each rewrite busy between its reading of the table and
  // its rename, long enough for the other creates' inserts to land inside.
  std::string hand = newKey("hand") + "\n";
  // Each filler line is "# ", 98 x's and a newline, 101 bytes, so 200000 of them make about 20 MB.
  for (int i = 0; i < 200000; i++) hand += "# " + std::string(98, 'x') + "\n";
  fs::create_directories("/root/.ssh");
  writeFile(kKeys, hand, 0600);
  constexpr int kCreates = 6;
  std::vector<std::string> keys;
  for (int i = 0; i < kCreates; i++) keys.push_back(newKey("k" + std::to_string(i)));
  std::vector<RunResult> results(kCreates);
  std::vector<std::thread> threads;
  for (int i = 0; i < kCreates; i++)
    threads.emplace_back([&, i] {
      // Starts are spread 30 ms apart, from 0 to 150 ms, so the creates overlap while each is busy
      // with the large file.
      std::this_thread::sleep_for(std::chrono::milliseconds(30 * i));
      // Thread i alone writes results[i], and the results are read only after every join.
      results[i] = quorix({"sshKey", "create", "--name=k" + std::to_string(i), "--key=" + keys[i]});
    });
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r.status, 0) << r.out << r.err;

  std::string text = file();
  // The hand-written part, filler included, must come through byte for byte.
  ASSERT_EQ(text.substr(0, hand.size()), hand);
  // The begin marker, the keys, the end marker.
  const std::string tail = text.substr(hand.size());
  auto lines = split(trim(tail), '\n');
  // Six keys between two markers make 8 lines.
  ASSERT_EQ(lines.size(), kCreates + 2u) << tail;
  EXPECT_EQ(lines.front(), sshkeys::kBeginMarker);
  EXPECT_EQ(lines.back(), sshkeys::kEndMarker);
  // The keys are compared as a set, because the order concurrent creates land in is not fixed.
  std::set<std::string> inBlock(lines.begin() + 1, lines.end() - 1);
  EXPECT_EQ(inBlock, std::set<std::string>(keys.begin(), keys.end())) << tail;
  for (int i = 0; i < kCreates; i++) EXPECT_EQ(login("k" + std::to_string(i)), "ok") << i;
  // Every writer's temporary file is gone.
  std::vector<std::string> names;
  // Any leftover temporary file from a writer would show up here as a second name.
  for (const auto& e : fs::directory_iterator("/root/.ssh")) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"authorized_keys"});
}

TEST_F(SshKeysLogin, RefusedInputChangesNeitherTableNorFile) {
  std::string hand = newKey("hand"), a = newKey("a", "alice"), other = newKey("other");
  fs::create_directories("/root/.ssh");
  writeFile(kKeys, hand + "\n", 0600);
  create("alice", a);
  // Snapshots of the table, the file and the audit log, which every refused case must leave as
  // they are.
  const std::string table = text("SELECT id, name, public_key, fingerprint FROM ssh_keys");
  const std::string keys = file(), journalBefore = journal();
  // The key's base64 field, reused under other type names and comments below.
  std::string body(split(a, ' ').at(1));
  struct Case {
    std::vector<std::string> args;
    std::string key;
  } cases[] = {
      {{"create", "--name=" + std::string(51, 'n'), "--key=" + other}, "invalid_name"},
      {{"create", "--name=my key", "--key=" + other}, "invalid_name"},
      {{"create", "--name=caf\xc3\xa9", "--key=" + other}, "invalid_name"},
      {{"create", "--name=", "--key=" + other}, "invalid_name"},
      {{"create", "--name=o", "--key=command=\"/bin/sh\" " + other}, "invalid_key"},
      {{"create", "--name=o", "--key=" + other + "\n" + other}, "invalid_key"},
      {{"create", "--name=o", "--key=ssh-ed25519 " + body + " " + std::string(101, 'c')},
       "invalid_key"},
      {{"create", "--name=o", "--key=ssh-ed25519 " + body + " a\x1b[2Jb"}, "invalid_key"},
      {{"create", "--name=o", "--key=ssh-dss " + body}, "invalid_key"},
      {{"create", "--name=o", "--key=ssh-rsa " + body}, "invalid_key"},
      {{"create", "--name=o", "--key="}, "invalid_key"},
      // The same key under another name and comment: same fingerprint.
      {{"create", "--name=again", "--key=ssh-ed25519 " + body + " other comment"},
       "ssh_key_already_exists"},
      {{"create", "--name=alice", "--key=" + other}, "ssh_key_already_exists"},
      {{"delete", "--id=00000000-0000-4000-8000-000000000000"}, "ssh_key_not_found"},
      {{"delete", "--id="}, "ssh_key_not_found"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"sshKey"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    json j = run(args);
    // The default of true makes a missing success field fail the check. args[1] names the case.
    EXPECT_EQ(j.value("success", true), false) << c.args[1];
    EXPECT_EQ(j["errors"].value("key", ""), c.key) << c.args[1] << " " << j.dump();
    EXPECT_EQ(text("SELECT id, name, public_key, fingerprint FROM ssh_keys"), table) << c.args[1];
    EXPECT_EQ(file(), keys) << c.args[1];
  }
  EXPECT_EQ(journal(), journalBefore);
  // "other" was only ever in refused input, so sshd must not let it in.
  EXPECT_TRUE(refused(login("other")));
  EXPECT_EQ(login("a"), "ok");
}

TEST_F(SshKeysLogin, TheMessagesSayWhyAKeyIsRefused) {
  std::string a = newKey("a"), body(split(a, ' ').at(1));
  json mismatch = run({"sshKey", "create", "--name=x", "--key=ssh-rsa " + body});
  std::string msg = mismatch["errors"].value("msg", "");
  // A type that does not match the key body gets a fixed prefix, followed by the reason the key
  // check gave.
  EXPECT_EQ(msg.rfind("not a valid SSH public key: ", 0), 0u) << msg;
  EXPECT_NE(msg.find("is not a public key file."), std::string::npos) << msg;
  create("y", a);
  json dup = run({"sshKey", "create", "--name=z", "--key=" + a});
  // A duplicate is a conflict and an unknown id is not_found, each with its own message.
  EXPECT_EQ(dup["errors"].value("code", ""), "conflict");
  EXPECT_EQ(dup["errors"].value("msg", ""), "a key with this name or fingerprint already exists");
  json gone = run({"sshKey", "delete", "--id=nope"});
  EXPECT_EQ(gone["errors"].value("code", ""), "not_found");
  EXPECT_EQ(gone["errors"].value("msg", ""), "no SSH key found with id \"nope\"");
}

TEST_F(SshKeysLogin, ACreateThatCannotReachTheFileTakesItsRowBack) {
  // A directory where the file should be: it can be neither read nor replaced.
  fs::create_directories(kKeys);
  // Because kKeys is a directory, the sync cannot read or replace the file.
  json j = run({"sshKey", "create", "--name=a", "--key=" + newKey("a")});
  EXPECT_EQ(j["errors"].value("code", ""), "system_error") << j.dump();
  EXPECT_EQ(j["errors"].value("key", ""), "sshkey_sync_failed") << j.dump();
  // The failed sync takes back the row and writes no audit entry, and the directory is left where
  // it was.
  EXPECT_EQ(text("SELECT COUNT(*) FROM ssh_keys"), "0\n");
  EXPECT_EQ(journal(), "");
  EXPECT_TRUE(fs::is_directory(kKeys));
  EXPECT_TRUE(refused(login("a"))) << login("a");
}

// Rows restored from a dump or edited by hand are checked as `sshKey create`
// checks its input: a second line or options in front never reach root's
// file, the good keys still do, and the command names what it left out.
TEST_F(SshKeysLogin, StoredRowsTheCommandsWouldRefuseNeverReachTheFile) {
  std::string a = newKey("a"), intruder = newKey("intruder"), forced = newKey("forced");
  // These rows go straight into the table, past every check. The three ? values are bound in
  // order: a two-line key, a key with options, and a good key under a name with a space.
  db().exec(
      "INSERT INTO ssh_keys (id, name, public_key, fingerprint) VALUES"
      " ('two-lines', 'two', ?, 'f1'), ('options', 'opts', ?, 'f2'),"
      " ('bad-name', 'x y', ?, 'f3')",
      {a + "\n" + intruder, "command=\"/bin/true\" " + forced, forced});
  std::string b = newKey("b");
  // The create reports the skipped rows as a system_error, even though its own key is stored.
  json j = run({"sshKey", "create", "--name=b", "--key=" + b});
  EXPECT_EQ(j["errors"].value("code", ""), "system_error") << j.dump();
  EXPECT_EQ(j["errors"].value("key", ""), "rows_skipped") << j.dump();
  // The message names each row left out, with its id and whether its key or its name failed.
  EXPECT_EQ(j["errors"].value("msg", ""),
            "left out of /root/.ssh/authorized_keys: ssh_keys id options (invalid key);"
            " ssh_keys id two-lines (invalid key); ssh_keys id bad-name (invalid name)");

  // The new key was added all the same, and it alone is in the block.
  EXPECT_EQ(text("SELECT name FROM ssh_keys WHERE name = 'b'"), "b\n");
  // Only b's line is in the block: the three bad rows add nothing, and a is absent too, since it
  // only ever sat in the two-line row.
  EXPECT_EQ(file(), block({b}));
  EXPECT_EQ(file().find(intruder), std::string::npos) << file();
  EXPECT_EQ(file().find(forced), std::string::npos) << file();
  EXPECT_EQ(login("b"), "ok");
  // Neither key reached the file through the bad rows, so sshd refuses both.
  for (const char* who : {"intruder", "forced"}) EXPECT_TRUE(refused(login(who))) << who;
}

}  // namespace
}  // namespace quorix::testing
