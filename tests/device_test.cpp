// The device operations against a real database, with the live system
// replaced by recorders (the live side has its own tests).
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "core/base64.h"
#include "core/file.h"
#include "core/strings.h"
#include "devices/devices.h"
#include "firewall/firewall.h"
#include "quota/quota.h"
#include "shaping/shaping.h"
#include "support/rig.h"
#include "support/run.h"
#include "wireguard/wireguard.h"

namespace quorix::testing {
namespace {

// Fixture on a migrated database in which the peer sync, the ruleset load and the first shaping
// run are replaced by lambdas that append a word to calls_, so a test can assert which of these a
// device operation set off and in what order.
class Devices : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    // When the base fixture skipped the test or failed fatally, migrating and seeding would have
    // nothing to run against, so setup stops here.
    if (IsSkipped() || HasFatalFailure()) return;
    migrate();
    // Key generator: each call takes the next value of keys_ and formats three 44-character texts
    // from it, so every device created in a test gets key text that no other device shares and
    // that is the same on every run.
    wireguard::ops() = wireguard::Ops{
        [this] {
          // Atomic because ParallelCreatesKeepThePackageCap calls this from eight threads at once.
          int n = ++keys_;
          return wireguard::Keys{fmt::format("{:043d}=", n), fmt::format("P{:042d}=", n),
                                 fmt::format("S{:042d}=", n)};
        },
        [] { return std::string("SERVERPUB"); }, [this](store::Db&) { record("sync"); },
        [] { return wireguard::LiveStatus{}; }};
    firewall::loadRuleset = [this](const std::string&) { record("nft"); };
    // Records "tc" and reports a process that started and exited with status 0, so the shaping
    // step counts as successful without running anything.
    shaping::ops() = shaping::Ops{[this](const std::string&) {
                                    record("tc");
                                    proc::Output o;
                                    o.started = true, o.status = 0;
                                    return o;
                                  },
                                  [] { return true; }, [] { return proc::Output{}; },
                                  [](const std::string&) {
                                    proc::Output o;
                                    o.started = true, o.status = 0;
                                    return o;
                                  }};
    // p2 caps an account at 2 devices; pq allows 5 but has a quota of 1, which the 1000000-byte
    // usage rows inserted in the tests are expected to exhaust.
    db().exec(
        "INSERT INTO packages (id, name, max_devices, quota_mb) VALUES"
        " ('p2', 'duo', 2, 0), ('pq', 'small', 5, 1)");
    // alice is enabled with no package, bob is on the two-device package, carol is disabled
    // (create reports her as not found), and dave is on the quota package.
    db().exec(
        "INSERT INTO accounts (id, username, email, password, state, package_id) VALUES"
        " ('a1', 'alice', 'a@x', '-', 'enable', NULL),"
        " ('a2', 'bob', 'b@x', '-', 'enable', 'p2'),"
        " ('a3', 'carol', 'c@x', '-', 'disable', NULL),"
        " ('a4', 'dave', 'd@x', '-', 'enable', 'pq')");
  }
  // Space-joined log guarded by m_, since the recorders can fire from the parallel-create threads.
  void record(const std::string& what) {
    std::lock_guard<std::mutex> l(m_);
    calls_ += calls_.empty() ? what : " " + what;
  }
  // Returns the log and clears it, so each assertion sees only the calls made since the previous
  // read; a bare call() just discards what came before.
  std::string calls() {
    std::lock_guard<std::mutex> l(m_);
    std::string c = calls_;
    calls_.clear();
    return c;
  }
  // The error key a call fails with, or "" when it succeeds.
  template <class F>
  std::string keyOf(F f) {
    // Only AppError is turned into a key; any other exception escapes and fails the test.
    try {
      f();
    } catch (const AppError& e) {
      // Key and message are joined so one comparison checks both the error key and the text the
      // user sees.
      return e.key() + ": " + e.msg();
    }
    return "";
  }

  std::atomic<int> keys_{0};
  std::mutex m_;
  std::string calls_;
};

// bob's two devices fill his package's cap of 2 before any refusal case runs.
TEST_F(Devices, CreateRefusals) {
  devices::create(db(), "b1", "bob");
  devices::create(db(), "b2", "bob");
  // Usage is keyed by the first day of the current month, so this row makes dave's quota count as
  // used now.
  db().exec(
      "INSERT INTO account_usage (account_id, month, bytes)"
      " VALUES ('a4', DATE_FORMAT(CURDATE(), '%Y-%m-01'), 1000000)");
  // Each case is refused before anything is stored; "B1" collides with bob's "b1", so the name key
  // ignores case, and that collision reaches the caller as insert_failed carrying the database's
  // own duplicate-entry text.
  struct Case {
    std::string name, account, want;
  } cases[] = {
      {"a.b", "alice",
       "invalid_name: name must be 1-50 characters: letters, digits, dash, underscore"},
      {std::string(51, 'x'), "alice",
       "invalid_name: name must be 1-50 characters: letters, digits, dash, underscore"},
      {"", "alice",
       "invalid_name: name must be 1-50 characters: letters, digits, dash, underscore"},
      {"c1", "carol", "account_not_found: no account with that username"},
      {"c1", "nobody", "account_not_found: no account with that username"},
      {"c1", "", "account_not_found: no account with that username"},
      {"b3", "bob", "package_devices_limit_reached: the account's package allows 2 device(s)"},
      {"d1", "dave", "account_quota_reached: the account has used its monthly traffic quota"},
      {"B1", "alice", "insert_failed: Error 1062 (23000): Duplicate entry 'B1' for key 'name'"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(keyOf([&] { devices::create(db(), c.name, c.account); }), c.want) << c.name;
  // Still only bob's two devices: none of the refused calls left a row.
  EXPECT_EQ(text("SELECT COUNT(*) FROM devices"), "2\n");
  // Boundary check: 50 characters is accepted where 51 was refused.
  EXPECT_EQ(keyOf([&] { devices::create(db(), std::string(50, 'y'), "alice"); }), "");
}

TEST_F(Devices, CreateAppliesAuditsAndAllocatesTheLowestAddress) {
  nlohmann::json row = devices::create(db(), "laptop", "alice");
  EXPECT_EQ(row["address"], "10.8.0.2");
  EXPECT_EQ(row["address6"], "fd42:42:42::2");
  EXPECT_EQ(row["account"], "alice");
  // One create runs peer sync, then the ruleset load, then shaping, each exactly once.
  EXPECT_EQ(calls(), "sync nft tc");
  // text() returns each row ending in a newline, with its columns separated by tabs.
  EXPECT_EQ(text("SELECT action, target, detail FROM audit_log"),
            "device.create\tlaptop\taccount=alice\n");
  devices::create(db(), "phone", "alice");
  devices::create(db(), "tablet", "alice");
  // "PHONE" finds "phone", so lookup ignores case; an empty owner acts as the administrator.
  devices::remove(db(), "PHONE", "");
  // laptop took .2, phone .3 and tablet .4; removing phone frees .3, so watch gets .3 rather than
  // .5, the lowest free address and not the next one after the highest.
  EXPECT_EQ(devices::create(db(), "watch", "alice")["address"], "10.8.0.3");
  // INET_ATON sorts addresses numerically rather than as text.
  EXPECT_EQ(text("SELECT name, address FROM devices ORDER BY INET_ATON(address)"),
            "laptop\t10.8.0.2\nwatch\t10.8.0.3\ntablet\t10.8.0.4\n");
}

TEST_F(Devices, SubnetFull) {
  // Fills .2 through .254 (253 rows) by direct insert, so no hooks fire and no generated keys are
  // used; each row gets a distinct name and key.
  for (int i = 2; i <= 254; i++)
    db().exec(
        "INSERT INTO devices (id, name, address, public_key, private_key, preshared_key)"
        " VALUES (?, ?, ?, ?, ?, ?)",
        {fmt::format("d{}", i), fmt::format("n{}", i), fmt::format("10.8.0.{}", i),
         fmt::format("{:044d}", i), "k", "k"});
  // With every address from .2 to .254 taken, create has no address left to give.
  EXPECT_EQ(keyOf([&] { devices::create(db(), "one-more", "alice"); }),
            "subnet_full: no free address left in the tunnel subnet");
  db().exec("DELETE FROM devices WHERE name = 'n200'");
  // A gap in the middle of the range is found, not just space at the end.
  EXPECT_EQ(wireguard::nextAddress(db()), "10.8.0.200");
}

TEST_F(Devices, WhoMayEnableWhat) {
  devices::create(db(), "dev", "alice");
  // Sets the state of "dev" acting as owner, where "" means the administrator.
  auto state = [&](const char* s, const char* owner) {
    return keyOf([&] { devices::setState(db(), "dev", s, owner); });
  };
  // Shows state and who disabled the device, with '-' for no mark.
  auto mark = [&] { return text("SELECT state, IFNULL(disabled_by, '-') FROM devices"); };
  EXPECT_EQ(state("disable", ""), "");
  // An administrator's disable stamps the mark 'admin'.
  EXPECT_EQ(mark(), "disable\tadmin\n");
  // The owner cannot undo an administrator's disable.
  EXPECT_EQ(state("enable", "alice"),
            "device_locked_by_admin: this device was disabled by the administrator");
  EXPECT_EQ(state("disable", "alice"), "");
  EXPECT_EQ(mark(), "disable\tadmin\n") << "the customer's disable keeps the administrator's mark";
  EXPECT_EQ(state("enable", ""), "");
  // An administrator's enable clears the mark.
  EXPECT_EQ(mark(), "enable\t-\n");
  EXPECT_EQ(state("disable", "alice"), "");
  // The owner's own disable stamps 'account', which the owner may undo on the next line.
  EXPECT_EQ(mark(), "disable\taccount\n");
  EXPECT_EQ(state("enable", "alice"), "");
  db().exec("UPDATE devices SET state = 'disable', disabled_by = 'quota'");
  // A quota-disabled device may be re-enabled by its owner while alice has no usage over quota.
  EXPECT_EQ(state("enable", "alice"), "");
  // Another account's device reads as not found, the same as a missing name.
  EXPECT_EQ(state("enable", "bob"), "device_not_found: no device with that name");
  // Refused calls write no audit row: the seven rows are the create plus the six accepted changes,
  // including alice's disable of a device that was already disabled.
  EXPECT_EQ(text("SELECT action FROM audit_log WHERE action LIKE 'device.%' ORDER BY id"),
            "device.create\ndevice.disable\ndevice.disable\ndevice.enable\ndevice.disable\n"
            "device.enable\ndevice.enable\n");
}

TEST_F(Devices, NoEnableOverQuotaWhateverTheNameCase) {
  devices::create(db(), "phone", "dave");
  // Marks the device as disabled by quota without going through setState.
  db().exec("UPDATE devices SET state = 'disable', disabled_by = 'quota'");
  db().exec(
      "INSERT INTO account_usage (account_id, month, bytes)"
      " VALUES ('a4', DATE_FORMAT(CURDATE(), '%Y-%m-01'), 1000000)");
  // Even the administrator is refused while dave is over quota, however the name is cased.
  for (const char* name : {"phone", "PHONE", "Phone"})
    EXPECT_EQ(keyOf([&] { devices::setState(db(), name, "enable", ""); }),
              "device_quota_reached: this device has reached its monthly traffic quota")
        << name;
  // The refusals left both state and mark untouched.
  EXPECT_EQ(text("SELECT state, disabled_by FROM devices"), "disable\tquota\n");
}

TEST_F(Devices, Rename) {
  devices::create(db(), "old", "alice");
  devices::create(db(), "other", "alice");
  // Discards the calls made by the two creates.
  calls();
  // Renaming to the same name is neither an error nor a sync.
  devices::rename(db(), "old", "old", "");
  EXPECT_EQ(calls(), "") << "renaming to the same name changes nothing";
  EXPECT_EQ(keyOf([&] { devices::rename(db(), "old", "other", ""); }),
            "device_already_exists: a device with this name already exists");
  EXPECT_EQ(keyOf([&] { devices::rename(db(), "nope", "x", ""); }),
            "device_not_found: no device with that name");
  // Only the key is checked; its first 12 characters are "invalid_name".
  EXPECT_EQ(keyOf([&] { devices::rename(db(), "old", "a b", ""); }).substr(0, 12), "invalid_name");
  devices::rename(db(), "old", "new", "");
  // A rename re-syncs peers only; the ruleset and shaping are not touched.
  EXPECT_EQ(calls(), "sync");
  EXPECT_EQ(text("SELECT target, detail FROM audit_log WHERE action = 'device.rename'"),
            "old\tto new\n");
}

TEST_F(Devices, ConfigIsScopedToTheOwner) {
  // The endpoint host comes from the environment; the config appends port 51820 to it.
  setenv("QUORIX_WG_ENDPOINT", "vpn.example.net", 1);
  devices::create(db(), "laptop", "alice");
  // The administrator fetches the config by the name in another case.
  std::string text = devices::configFor(db(), "LAPTOP", "");
  EXPECT_NE(text.find("Endpoint = vpn.example.net:51820\n"), std::string::npos) << text;
  EXPECT_NE(text.find("PublicKey = SERVERPUB\n"), std::string::npos) << text;
  // bob cannot fetch alice's config; it reads as not found.
  EXPECT_EQ(keyOf([&] { devices::configFor(db(), "laptop", "bob"); }),
            "device_not_found: no device with that name");
  // The owner gets text identical to the administrator's, so the config does not depend on who
  // asks.
  EXPECT_EQ(devices::configFor(db(), "laptop", "alice"), text);
}

TEST_F(Devices, ParallelCreatesKeepThePackageCap) {
  // Raises bob's cap to 3 while eight creates race for it.
  db().exec("UPDATE packages SET max_devices = 3 WHERE id = 'p2'");
  std::atomic<int> made{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; i++)
    threads.emplace_back([&, i] {
      // Each thread opens its own connection, so the creates run as concurrent sessions rather
      // than one after another on a shared connection.
      store::Db own = store::open();
      // Refusals are swallowed; only successes are counted.
      try {
        devices::create(own, fmt::format("par{}", i), "bob");
        made++;
      } catch (const AppError&) {
      }
    });
  for (auto& t : threads) t.join();
  // Exactly three rows and three successes: the cap held under concurrency.
  EXPECT_EQ(text("SELECT COUNT(*) FROM devices WHERE account_id = 'a2'"), "3\n");
  EXPECT_EQ(made.load(), 3);
}

TEST_F(Devices, LastSeenNeverMovesBackwards) {
  devices::create(db(), "a", "alice");
  devices::create(db(), "b", "alice");
  // substr(0, 44) drops the row's trailing newline, leaving the 44-character key.
  std::string a = text("SELECT public_key FROM devices WHERE name = 'a'").substr(0, 44);
  std::string b = text("SELECT public_key FROM devices WHERE name = 'b'").substr(0, 44);
  wireguard::LiveStatus live;
  live.up = true;
  // Handshake times are Unix seconds.
  live.peers[a].latestHandshake = 1700000000;
  live.peers[b].latestHandshake = 0;  // never: left alone
  // A peer with no matching device is ignored.
  live.peers["unknown"].latestHandshake = 1700000000;
  wireguard::ops().status = [&] { return live; };
  // UTC session zone, so the stored time for a given epoch value does not depend on the server's
  // zone.
  db().exec("SET time_zone = '+00:00'");
  // The count is the devices whose last-seen time was updated; only a qualifies.
  EXPECT_EQ(wireguard::collectSeen(db()), 1);
  std::string seen = text("SELECT name, IFNULL(last_seen_at, '-') FROM devices ORDER BY name");
  live.peers[a].latestHandshake = 1600000000;  // the interface restarted and forgot
  // An older handshake updates nothing and leaves the stored times as they were.
  EXPECT_EQ(wireguard::collectSeen(db()), 0);
  EXPECT_EQ(text("SELECT name, IFNULL(last_seen_at, '-') FROM devices ORDER BY name"), seen);
  // b, whose handshake is 0, still has no last-seen time.
  EXPECT_EQ(seen.substr(seen.find('\n') + 1), "b\t-\n");
  live.up = false;
  // With the interface down, nothing is collected.
  EXPECT_EQ(wireguard::collectSeen(db()), 0);
}

TEST(Strip, SameAsWgQuick) {
  // Skips unless the test rig is available.
  QUORIX_REQUIRE_RIG();
  std::vector<wireguard::Device> ds;
  for (int i = 2; i < 6; i++) {
    wireguard::Device d;
    d.name = "dev" + std::to_string(i), d.address = "10.8.0." + std::to_string(i);
    // Even i gets an IPv6 address and odd i none, so both kinds of peer are rendered.
    d.address6 = i % 2 ? "" : "fd42:42:42::" + std::to_string(i);
    d.publicKey = d.presharedKey = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=";
    d.enabled = true;
    ds.push_back(d);
  }
  std::string config =
      wireguard::renderServerConfig("yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=", ds, true);
  // wg-quick strip reads the interface's config from its file, so the rendered text is written to
  // kConfigPath first.
  writeFile(wireguard::kConfigPath, config, 0600);
  RunResult r = runProgram({"wg-quick", "strip", "wg0"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The in-process strip must match the tool's output byte for byte.
  EXPECT_EQ(wireguard::stripConfig(config), r.out);
}

// The server key is made once; every process that races to make it ends up
// with the same key, and a damaged key file is never replaced.
TEST(ServerKey, OneKeyForParallelFirstUses) {
  QUORIX_REQUIRE_RIG();
  std::vector<int> pipes;
  std::vector<pid_t> pids;
  // Eight forked processes, not threads, so each first use is a separate process racing on the key
  // file.
  for (int i = 0; i < 8; i++) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    // Child: gets the key or the error text, writes it to the pipe and leaves with _exit, which
    // skips the destructors and exit handlers copied from the parent's test runner.
    if (pid == 0) {
      close(fds[0]);
      std::string key;
      try {
        key = wireguard::serverKey();
      } catch (const std::exception& e) {
        key = std::string("error: ") + e.what();
      }
      (void)!write(fds[1], key.data(), key.size());
      _exit(0);
    }
    // The parent closes its copy of the write end, so a read sees end-of-file once the child
    // exits.
    close(fds[1]);
    pipes.push_back(fds[0]);
    pids.push_back(pid);
  }
  std::set<std::string> keys;
  for (size_t i = 0; i < pipes.size(); i++) {
    char buf[256];
    // One read of up to 256 bytes takes a child's whole answer.
    ssize_t n = read(pipes[i], buf, sizeof buf);
    // A failed or empty read becomes "", which would show up as a distinct value in the set.
    keys.insert(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0));
    close(pipes[i]);
    waitpid(pids[i], nullptr, 0);
  }
  // All eight processes reported the same text; the next check confirms it is the key held in the
  // file, not a shared error.
  ASSERT_EQ(keys.size(), 1u) << *keys.begin();
  EXPECT_EQ(readFileOrThrow(wireguard::kKeyPath), *keys.begin() + "\n");
  struct stat st;
  ASSERT_EQ(stat(wireguard::kKeyPath, &st), 0);
  // Only the owner can read or write the key file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ServerKey, DamagedFileIsAnErrorAndStaysAsItIs) {
  QUORIX_REQUIRE_RIG();
  writeFile(wireguard::kKeyPath, "not a key\n", 0600);
  // Unparsable content throws instead of being regenerated.
  EXPECT_THROW(wireguard::serverKey(), std::runtime_error);
  EXPECT_EQ(readFileOrThrow(wireguard::kKeyPath), "not a key\n");
  // An empty file is also an error, not treated as a missing one.
  writeFile(wireguard::kKeyPath, "", 0600);
  EXPECT_THROW(wireguard::serverKey(), std::runtime_error);
}

// The QR code is read back with a real reader, zbarimg, from the PNG the JSON
// output carries: what a phone would scan must be exactly the configuration.
TEST_F(Devices, QrCodeReadsBackAsTheConfig) {
  // Skipped when zbarimg is not installed.
  if (access("/usr/bin/zbarimg", X_OK) != 0)
    GTEST_SKIP() << "zbarimg (zbar-tools) is not installed";
  setenv("QUORIX_WG_ENDPOINT", "vpn.example.net", 1);
  devices::create(db(), "dual", "alice");
  devices::create(db(), "v4only", "alice");
  // Drops the IPv6 address so one config is IPv4 only.
  db().exec("UPDATE devices SET address6 = NULL WHERE name = 'v4only'");
  for (std::string name : {"dual", "v4only"}) {
    SCOPED_TRACE(name);
    // Runs the command-line program; the JSON holds the text at results.device_config[0].config.
    RunResult config = quorix({"--output=json", "device", "config", "--name=" + name});
    ASSERT_EQ(config.status, 0) << config.err;
    std::string text = nlohmann::json::parse(config.out)["results"]["device_config"][0]["config"];
    // The IPv6 prefix appears only in the dual-stack config.
    EXPECT_EQ(text.find("fd42:") != std::string::npos, name == "dual") << text;

    RunResult qr = quorix({"--output=json", "device", "qr", "--name=" + name});
    ASSERT_EQ(qr.status, 0) << qr.err << qr.out;
    // The PNG arrives base64-encoded in the JSON; decoding must succeed.
    auto png = base64Decode(
        nlohmann::json::parse(qr.out)["results"]["device_qr"][0]["png"].get<std::string>());
    ASSERT_TRUE(png);
    // The process id in the name keeps concurrent runs from sharing a file.
    const std::string file = "/tmp/quorix-qr-" + std::to_string(getpid()) + ".png";
    writeFile(file, *png);
    // --raw prints only the decoded payload and -q suppresses the summary.
    RunResult read = runProgram({"/usr/bin/zbarimg", "--raw", "-q", file});
    // Removed before the assertion, so a failure does not leave the file behind.
    unlink(file.c_str());
    ASSERT_EQ(read.status, 0) << read.err;
    // zbarimg ends each symbol it prints with a newline of its own.
    EXPECT_EQ(read.out, text + "\n");
  }
  // config and qr each log the key handout, giving two rows per device.
  EXPECT_EQ(text("SELECT action, target, detail FROM audit_log WHERE action = 'device.config'"),
            "device.config\tdual\tprivate key handed out\n"
            "device.config\tdual\tprivate key handed out\n"
            "device.config\tv4only\tprivate key handed out\n"
            "device.config\tv4only\tprivate key handed out\n");
}

TEST_F(Devices, QrCodeForATerminal) {
  setenv("QUORIX_WG_ENDPOINT", "vpn.example.net", 1);
  devices::create(db(), "laptop", "alice");
  RunResult r = quorix({"device", "qr", "--name=laptop"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines;
  // Empty lines are dropped so only QR rows remain.
  for (std::string_view l : split(r.out, '\n'))
    if (!l.empty()) lines.emplace_back(l);
  // A QR code with its quiet zone spans at least 15 lines.
  ASSERT_GE(lines.size(), 15u);
  // U+2588 is three bytes in UTF-8, as are the two half blocks.
  const std::string full = "\u2588";
  // Two rows of modules per line: the 4-module quiet zone is two lines of
  // light blocks on top and four block columns on each side.
  const size_t side = lines[0].size() / full.size();
  for (int i : {0, 1})
    for (size_t c = 0; c < side; ++c) EXPECT_EQ(lines[i].substr(c * 3, 3), full) << i;
  // Each line holds two module rows, so an odd width needs one extra half line: 21 modules plus
  // the 8-module quiet zone gives 29, and (29 + 1) / 2 is 15 lines.
  EXPECT_EQ(lines.size(), (side + 1) / 2);
  // Stops before the last two lines, which belong to the bottom quiet zone.
  for (size_t i = 2; i + 2 < lines.size(); ++i) {
    EXPECT_TRUE(lines[i].starts_with(full + full + full + full)) << i;
    EXPECT_TRUE(lines[i].ends_with(full + full + full + full)) << i;
  }
  // Nothing but spaces and the three block characters, which drawn as light
  // (the terminal's text) on dark read back as the configuration.
  std::vector<std::string> rows;  // one byte per module: 255 light, 0 dark
  for (const std::string& line : lines) {
    std::string upper, lower;
    // Each character is either a three-byte block or a one-byte space.
    for (size_t at = 0; at < line.size();) {
      bool up, down;
      // A full block lights both rows, U+2580 only the upper, U+2584 only the lower.
      if (line.compare(at, 3, "\u2588") == 0) {
        up = down = true, at += 3;
      } else if (line.compare(at, 3, "\u2580") == 0) {
        up = true, down = false, at += 3;
      } else if (line.compare(at, 3, "\u2584") == 0) {
        up = false, down = true, at += 3;
      } else {
        // Anything else must be a space, which leaves both rows dark.
        ASSERT_EQ(line[at], ' ') << line;
        up = down = false, at += 1;
      }
      upper += up ? '\xff' : '\0', lower += down ? '\xff' : '\0';
    }
    rows.push_back(upper), rows.push_back(lower);
  }
  // The skip comes after the layout checks, so those run even without zbarimg.
  if (access("/usr/bin/zbarimg", X_OK) != 0)
    GTEST_SKIP() << "zbarimg (zbar-tools) is not installed";
  // Four pixels per module, in each direction.
  const int scale = 4;
  // Binary PGM header: width, height, and 255 as the maximum gray value.
  std::string pgm = fmt::format("P5 {} {} 255\n", side * scale, rows.size() * scale);
  // Each module row is repeated four times and each module four pixels wide.
  for (const std::string& row : rows)
    for (int i = 0; i < scale; ++i)
      for (char module : row) pgm += std::string(scale, module);
  const std::string file = "/tmp/quorix-qr-" + std::to_string(getpid()) + ".pgm";
  writeFile(file, pgm);
  RunResult read = runProgram({"/usr/bin/zbarimg", "--raw", "-q", file});
  unlink(file.c_str());
  // Expected text is the config the CLI hands out for the same device.
  RunResult config = quorix({"--output=json", "device", "config", "--name=laptop"});
  EXPECT_EQ(read.out, nlohmann::json::parse(config.out)["results"]["device_config"][0]["config"]
                              .get<std::string>() +
                          "\n")
      << read.err;
}

TEST_F(Devices, QrCodeRefusals) {
  setenv("QUORIX_WG_ENDPOINT", "vpn.example.net", 1);
  // For an unknown device, qr fails exactly as config does: same status, stderr and stdout.
  RunResult config = quorix({"device", "config", "--name=ghost"});
  RunResult qr = quorix({"device", "qr", "--name=ghost"});
  EXPECT_NE(qr.status, 0);
  EXPECT_EQ(qr.status, config.status);
  EXPECT_EQ(qr.err, config.err);
  EXPECT_EQ(qr.out, config.out);

  // Without libqrencode the command says so, before handing anything out.
  devices::create(db(), "laptop", "alice");
  // Skipped when the library is absent at this path.
  const std::string lib = "/usr/lib/x86_64-linux-gnu/libqrencode.so.4";
  if (access(lib.c_str(), F_OK) != 0) GTEST_SKIP() << lib << " is not installed";
  const std::string empty = "/tmp/quorix-noqr-" + std::to_string(getpid());
  // An empty file bind-mounted over the library makes it fail to load.
  writeFile(empty, "");
  // This test's own mount namespace: the host keeps its library.
  ASSERT_EQ(mount(empty.c_str(), lib.c_str(), nullptr, MS_BIND, nullptr), 0) << strerror(errno);
  RunResult missing = quorix({"device", "qr", "--name=laptop"});
  // Unmounted right after the run, so nothing later sees the empty library.
  umount(lib.c_str());
  unlink(empty.c_str());
  EXPECT_NE(missing.status, 0);
  // The error names the library load.
  EXPECT_NE(missing.err.find("loading libqrencode"), std::string::npos) << missing.err;
  // No audit row: the failure comes before any private key is handed out.
  EXPECT_EQ(text("SELECT COUNT(*) FROM audit_log WHERE action = 'device.config'"), "0\n");
}

}  // namespace
}  // namespace quorix::testing
