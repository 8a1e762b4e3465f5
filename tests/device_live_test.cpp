// Devices on the real wg0 of the server node, with tunnels from the cli and
// lan nodes built from the configuration the program prints.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <thread>

#include "core/file.h"
#include "core/strings.h"
#include "support/live.h"
#include "wireguard/wireguard.h"

namespace quorix::testing {
namespace {

using nlohmann::json;

// Fixture on the live network; alice() runs before each test, and the tests create their devices
// with --account=alice.
class Live : public LiveNetwork {
 protected:
  void SetUp() override {
    LiveNetwork::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    alice();
  }
};

TEST_F(Live, CreatedDeviceCarriesTrafficThroughItsOwnConfig) {
  json created = ok({"device", "create", "--name=laptop", "--account=alice"});
  std::string key = created["results"]["device"][0]["public_key"];
  auto live = peers();
  // peers() is keyed by public key; field 0 is the allowed-IPs list.
  ASSERT_TRUE(live.count(key)) << "peer missing from wg show wg0 dump";
  std::string allowed = live[key][0];
  // Either form passes, with or without the IPv6 /128, depending on the host.
  EXPECT_TRUE(allowed == "10.8.0.2/32,fd42:42:42::2/128" || allowed == "10.8.0.2/32") << allowed;
  tunnel("cli", "laptop");
  EXPECT_TRUE(ping("cli", "10.8.0.1"));
}

// The server's key outlives every run: a key file written by an earlier
// installation is read, never regenerated or rewritten, and is the key wg0
// runs with after a sync.
TEST_F(Live, ExistingServerKeyStaysByteForByte) {
  const std::string generated = runProgram({"wg", "genkey"}).out;
  const std::string key(trim(generated));
  // Tried both with and without a trailing newline; the file must come back exactly as written,
  // newline included.
  for (const std::string& stored : {key + "\n", key}) {
    writeFile(wireguard::kKeyPath, stored, 0600);
    EXPECT_EQ(wireguard::serverKey(), key);
    ok({"device", "create", "--name=laptop", "--account=alice"});
    ok({"device", "delete", "--name=laptop"});
    EXPECT_EQ(readFileOrThrow(wireguard::kKeyPath), stored);
    std::string live = runProgram({"wg", "show", "wg0", "private-key"}).out;
    EXPECT_EQ(trim(live), key);
  }
}

TEST_F(Live, DisableCutsOneTunnelAndLeavesTheOthers) {
  ok({"device", "create", "--name=laptop", "--account=alice"});
  ok({"device", "create", "--name=phone", "--account=alice"});
  tunnel("cli", "laptop");
  tunnel("lan", "phone");
  ASSERT_TRUE(ping("cli", "10.8.0.1"));
  ASSERT_TRUE(ping("lan", "10.8.0.1"));
  std::string phone = keyOf("phone");
  // Phone's latest handshake and a byte counter, read before laptop is disabled to show the other
  // peer is undisturbed.
  std::string handshake = peers()[phone][2];
  unsigned long before = std::stoul(peers()[phone][1]);

  ok({"device", "disable", "--name=laptop"});
  EXPECT_FALSE(peers().count(keyOf("laptop")));
  EXPECT_FALSE(ping("cli", "10.8.0.1"));
  EXPECT_TRUE(ping("lan", "10.8.0.1"));
  EXPECT_GT(std::stoul(peers()[phone][1]), before) << "the other peer's counters keep growing";
  EXPECT_EQ(peers()[phone][2], handshake) << "the other peer's session was not restarted";

  ok({"device", "enable", "--name=laptop"});
  // The client only notices a re-added peer when its session times out;
  // bounce it instead of waiting.
  inNode("cli", {"wg-quick", "down", "wg0"});
  inNode("cli", {"wg-quick", "up", "wg0"});
  EXPECT_TRUE(ping("cli", "10.8.0.1"));
}

TEST_F(Live, DeleteFreesTheAddressAndThePeer) {
  ok({"device", "create", "--name=laptop", "--account=alice"});
  ok({"device", "create", "--name=phone", "--account=alice"});
  std::string laptop = keyOf("laptop");
  ok({"device", "delete", "--name=laptop"});
  EXPECT_FALSE(peers().count(laptop));
  json again = ok({"device", "create", "--name=watch", "--account=alice"});
  EXPECT_EQ(again["results"]["device"][0]["address"], "10.8.0.2");
  EXPECT_EQ(peers().size(), 2u);
}

TEST_F(Live, DenyRuleBlocksOneDestinationAndMasqueradeHidesTheTunnel) {
  // A second address on lan gives one host two destinations: one to deny and one to reach.
  inNode("lan", {"ip", "addr", "add", "10.99.1.3/24", "dev", "eth0"});
  ok({"device", "create", "--name=laptop", "--account=alice"});
  std::string id = text("SELECT id FROM devices").substr(0, 36);
  db().exec(
      "INSERT INTO access_rules (id, scope, scope_id, ip, action) VALUES"
      " ('r1', 'device', ?, '10.99.1.2', 'deny')",
      {id});
  ok({"device", "enable", "--name=laptop"});  // any device change reloads the filters
  RunResult table = runProgram({"nft", "list", "table", "inet", "quorix"});
  // The deny rule appears compiled as a drop from the device's tunnel address to the denied one.
  EXPECT_NE(table.out.find("ip saddr 10.8.0.2 ip daddr 10.99.1.2 drop"), std::string::npos)
      << table.out;
  tunnel("cli", "laptop");
  EXPECT_FALSE(ping("cli", "10.99.1.2"));
  EXPECT_TRUE(ping("cli", "10.99.1.3"));

  // The destination sees the server's address, not the tunnel's.
  auto seen = std::async(std::launch::async, [] {
    return inNode("lan", {"/usr/bin/python3", "-c",
                          "import socket;s=socket.socket();s.setsockopt(socket.SOL_SOCKET,"
                          "socket.SO_REUSEADDR,1);s.bind(('10.99.1.3',8080));s.listen();"
                          "s.settimeout(10);c,a=s.accept();print(a[0])"});
  });
  // Gives the listener time to bind before cli connects; the listener itself gives up after 10
  // seconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  inNode("cli", {"/usr/bin/python3", "-c",
                 "import socket;socket.create_connection(('10.99.1.3',8080),5).close()"});
  EXPECT_EQ(trim(seen.get().out), "10.99.1.1");
  // Removes the extra address so later tests see lan as before.
  inNode("lan", {"ip", "addr", "del", "10.99.1.3/24", "dev", "eth0"});
}

// A portal with several customers adding a phone at once: every create gets
// its own address, and every device is live.
TEST_F(Live, ParallelCreatesForDifferentAccountsAllSucceed) {
  const int n = 20;
  // Twenty accounts inserted directly, each getting one device in parallel below.
  for (int i = 0; i < n; i++)
    db().exec(
        "INSERT INTO accounts (id, username, email, password) VALUES (?, ?, ?, '-')",
        {"acc" + std::to_string(i), "user" + std::to_string(i), "u" + std::to_string(i) + "@x"});
  std::vector<std::future<RunResult>> runs;
  for (int i = 0; i < n; i++)
    runs.push_back(std::async(std::launch::async, [i] {
      return quorix({"--output=json", "device", "create", "--name=phone" + std::to_string(i),
                     "--account=user" + std::to_string(i)});
    }));
  for (auto& run : runs) {
    RunResult r = run.get();
    EXPECT_EQ(r.status, 0) << r.out;
  }
  // Twenty rows with twenty distinct addresses: no two concurrent creates got the same one.
  EXPECT_EQ(text("SELECT COUNT(DISTINCT address), COUNT(*) FROM devices"), "20\t20\n");
  EXPECT_EQ(text("SELECT MAX(INET_ATON(address)) - INET_ATON('10.8.0.0') FROM devices"), "21\n")
      << "the lowest free addresses, 10.8.0.2 to 10.8.0.21";
  auto live = peers();
  for (const auto& row : db().query("SELECT public_key, address FROM devices").rows) {
    ASSERT_TRUE(live.count(*row[0])) << *row[1] << " is not on wg0";
    // The allowed IP on wg0, up to the '/', must equal the address in the row.
    EXPECT_EQ(live[*row[0]][0].substr(0, live[*row[0]][0].find('/')), *row[1]);
  }
}

TEST_F(Live, ParallelChangesLeaveTheLiveStateEqualToTheDatabase) {
  std::vector<std::future<RunResult>> runs;
  for (int i = 0; i < 6; i++)
    runs.push_back(std::async(std::launch::async, [i] {
      return quorix({"device", "create", "--name=p" + std::to_string(i), "--account=alice"});
    }));
  for (auto& r : runs) r.get();
  runs.clear();
  // Disables p0, p2 and p4 concurrently, leaving three enabled.
  for (int i = 0; i < 6; i += 2)
    runs.push_back(std::async(std::launch::async, [i] {
      return quorix({"device", "disable", "--name=p" + std::to_string(i)});
    }));
  for (auto& r : runs) r.get();
  std::string enabled =
      text("SELECT public_key FROM devices WHERE state = 'enable' ORDER BY BINARY public_key");
  std::string live;
  for (auto& [key, fields] : peers()) live += key + "\n";
  EXPECT_EQ(live, enabled);
}

TEST_F(Live, FirstSyncBringsTheInterfaceUpThroughItsUnit) {
  // The rig takes wg0 down first, so the device create must be the step that brings it up.
  ASSERT_EQ(runProgram({std::string(std::getenv("QUORIX_RIG_HOME")) + "/rig", "wg-down"}).status,
            0);
  RunResult down = quorix({"wireguard", "status"});
  EXPECT_EQ(down.status, 0);
  // Status still succeeds with the interface down and reports no peers.
  EXPECT_EQ(down.out, "wg0 up=false, 0 peer(s)\n");
  json created = ok({"device", "create", "--name=laptop", "--account=alice"});
  EXPECT_TRUE(peers().count(created["results"]["device"][0]["public_key"]));
  std::string calls =
      readFileOrThrow(std::string(std::getenv("QUORIX_RIG_DIR")) + "/calls/systemctl.log");
  EXPECT_NE(calls.find("enable\t--now\twg-quick@wg0"), std::string::npos) << calls;
  tunnel("cli", "laptop");
  EXPECT_TRUE(ping("cli", "10.8.0.1"));
  // Restores the rig's usual state for later tests.
  runProgram({"systemctl", "stop", "wg-quick@wg0"});
  runProgram({std::string(std::getenv("QUORIX_RIG_HOME")) + "/rig", "wg-up"});
}

TEST_F(Live, ToolsAreFoundWithCronsPath) {
  // Runs with the minimal PATH cron gives, so the tools must be found there.
  RunResult r = quorix({"device", "create", "--name=laptop", "--account=alice"}, "",
                       {{"PATH", "/usr/bin:/bin"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(runProgram({"nft", "list", "table", "inet", "quorix"}).status, 0);
  RunResult status = quorix({"--output=json", "wireguard", "status"});
  EXPECT_NE(status.out.find("\"up\": true"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find(keyOf("laptop")), std::string::npos) << status.out;
}

TEST_F(Live, RateStoresOwnSpeeds) {
  ok({"device", "create", "--name=laptop", "--account=alice"});
  struct Case {
    std::vector<std::string> flags;
    std::string key;
  } refusals[] = {
      {{}, "rate_required"},
      {{"--down-kbps=-2"}, "invalid_rate"},
      {{"--up-kbps=10000001"}, "invalid_rate"},
      {{"--name=nope", "--down-kbps=5"}, "device_not_found"},
  };
  for (const auto& c : refusals) {
    std::vector<std::string> args = {"--output=json", "device", "rate", "--name=laptop"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    RunResult r = quorix(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("\"key\": \"" + c.key + "\""), std::string::npos) << r.out;
  }
  // down -1 is stored as NULL, and up 0 is kept as 0.
  ok({"device", "rate", "--name=laptop", "--down-kbps=-1", "--up-kbps=0"});
  EXPECT_EQ(text("SELECT IFNULL(down_kbps, 'NULL'), up_kbps FROM devices"), "NULL\t0\n");
  // A real cap, built on whatever this kernel has.
  ok({"device", "rate", "--name=laptop", "--up-kbps=2000"});
  EXPECT_EQ(text("SELECT IFNULL(down_kbps, 'NULL'), up_kbps FROM devices"), "NULL\t2000\n");
  // The second call gave no --down-kbps: the audit records it as 0 while the column stays NULL.
  EXPECT_EQ(text("SELECT detail FROM audit_log WHERE action = 'device.rate' ORDER BY id"),
            "down=-1 up=0\ndown=0 up=2000\n");
}

TEST_F(Live, NoKeyInASyncFailure) {
  ok({"device", "create", "--name=laptop", "--account=alice"});
  // The stored public key is replaced so the sync is expected to fail.
  db().exec("UPDATE devices SET public_key = 'yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmB='");
  RunResult r = quorix({"--output=json", "wireguard", "sync"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("wireguard_sync_failed"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("yAnz5TF"), std::string::npos) << r.out;
  // Neither that key nor the start of the device's private key may appear in the failure output.
  EXPECT_EQ(r.out.find(text("SELECT private_key FROM devices").substr(0, 20)), std::string::npos);
}

// A public key as `wg` makes them.
std::string newPublicKey() {
  std::string priv(trim(runProgram({"wg", "genkey"}).out));
  // The private key is fed to wg pubkey on stdin; both outputs are trimmed of their newline.
  return std::string(trim(runProgram({"wg", "pubkey"}, priv).out));
}

// Device rows restored from a dump or edited by hand are checked as the
// device commands check their input: a line feed in a name would give the
// peer before it every address, one outside the pool someone else's. The
// rest still reaches wg0 and the ruleset, and the replies name what was
// left out.
TEST_F(Live, SyncsLeaveOutDeviceAndFirewallRowsTheCommandsWouldRefuse) {
  ok({"device", "create", "--name=laptop", "--account=alice"});
  std::string psk = keyOf("laptop");
  // The laptop's key string fills the private and preshared columns; the three rows break the
  // name, the key and the address rule in turn.
  db().exec(
      "INSERT INTO devices (id, name, address, public_key, private_key, preshared_key) VALUES"
      " ('name-lf', 'evil\nAllowedIPs = 0.0.0.0/0', '10.8.0.50', ?, ?, ?),"
      " ('key-lf', 'keylf', '10.8.0.51', 'x\nAllowedIPs = 0.0.0.0/0', ?, ?),"
      " ('outside', 'outside', '10.9.0.5', ?, ?, ?)",
      {newPublicKey(), psk, psk, psk, psk, newPublicKey(), psk, psk});
  // The SQL escape puts a line feed and a closing brace into the stored address.
  db().exec("INSERT INTO firewall_ips (id, ip, action) VALUES ('bad-ip', '10.0.0.1\\n}', 'deny')");

  RunResult synced = quorix({"--output=json", "wireguard", "sync"});
  EXPECT_EQ(synced.status, 1) << synced.out;
  json reply = json::parse(synced.out, nullptr, false);
  EXPECT_EQ(reply["errors"].value("key", ""), "rows_skipped") << synced.out;
  EXPECT_EQ(reply["errors"].value("msg", ""),
            "left out of /etc/wireguard/wg0.conf: devices id name-lf (invalid name);"
            " devices id key-lf (invalid public key);"
            " devices id outside (address outside the tunnel subnet)");
  std::string conf = readFile("/etc/wireguard/wg0.conf").value_or("");
  EXPECT_EQ(conf.find("0.0.0.0/0"), std::string::npos) << conf;
  EXPECT_EQ(conf.find("10.9.0.5"), std::string::npos) << conf;
  // Only the laptop's valid row reaches wg0, still at 10.8.0.2.
  ASSERT_EQ(peers().size(), 1u);
  EXPECT_EQ(peers().begin()->first, keyOf("laptop"));
  EXPECT_EQ(peers().begin()->second[0].rfind("10.8.0.2/32", 0), 0u) << peers().begin()->second[0];

  RunResult filtered = quorix({"--output=json", "firewall", "sync"});
  EXPECT_EQ(filtered.status, 1) << filtered.out;
  EXPECT_EQ(json::parse(filtered.out, nullptr, false)["errors"].value("msg", ""),
            "left out of /etc/nftables-quorix.conf: firewall_ips id bad-ip (invalid address);"
            " devices id outside (address outside the tunnel subnet)");
  // The ruleset still loads even though rows were left out.
  EXPECT_EQ(runProgram({"nft", "list", "table", "inet", "quorix"}).status, 0);
}

}  // namespace
}  // namespace quorix::testing
