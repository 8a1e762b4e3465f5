// wireguard collect on the server node's real wg0: traffic sent through a
// tunnel from the cli node is recorded exactly as the interface counted it,
// an interface restart is counted whole, and an account over its quota
// loses its tunnels until the quota allows them again.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/live.h"

namespace quorix::testing {
namespace {

class Collect : public LiveNetwork {
 protected:
  void SetUp() override {
    LiveNetwork::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    alice();
    db().exec(
        "INSERT INTO users (id, username, email, password, state) VALUES"
        " ('u1', 'root', 'r@x', '-', 'enable')");
  }
  json collect() { return ok({"wireguard", "collect"}); }
  // The device's counters as wg0 shows them: received from it, sent to it.
  std::pair<unsigned long long, unsigned long long> counters(const std::string& device) {
    RunResult r = runProgram({"wg", "show", "wg0", "transfer"});
    std::string key = keyOf(device);
    for (std::string_view line : split(trim(r.out), '\n')) {
      auto f = split(line, '\t');
      if (f.size() == 3 && f[0] == key)
        return {std::stoull(std::string(f[1])), std::stoull(std::string(f[2]))};
    }
    return {0, 0};
  }
  // "traffic rx, traffic tx, usage, baseline rx, baseline tx" of a device.
  std::vector<unsigned long long> recorded(const std::string& device) {
    std::string row = text(
        "SELECT (SELECT CAST(IFNULL(SUM(rx), 0) AS UNSIGNED) FROM device_traffic t"
        " WHERE t.device_id = d.id), (SELECT CAST(IFNULL(SUM(tx), 0) AS UNSIGNED)"
        " FROM device_traffic t WHERE t.device_id = d.id),"
        " (SELECT CAST(IFNULL(SUM(bytes), 0) AS UNSIGNED) FROM account_usage u"
        " WHERE u.account_id = d.account_id), d.last_rx, d.last_tx"
        " FROM devices d WHERE d.name = '" +
        device + "'");
    std::vector<unsigned long long> out;
    for (std::string_view f : split(trim(row), '\t')) out.push_back(std::stoull(std::string(f)));
    return out;
  }
  // Collects between two readings of the counters; with no packet between
  // them the run must have recorded exactly what they show.
  void collectAndCompare(const std::string& device) {
    auto before = counters(device);
    collect();
    auto after = counters(device);
    auto r = recorded(device);
    EXPECT_LE(before.first, r[3]);
    EXPECT_LE(r[3], after.first);
    EXPECT_LE(before.second, r[4]);
    EXPECT_LE(r[4], after.second);
    if (before == after) {
      EXPECT_EQ(r[3], after.first);
      EXPECT_EQ(r[4], after.second);
    }
  }
  // About 1.1 MB each way through the tunnel.
  void send(const std::string& node) {
    RunResult r =
        inNode(node, {"ping", "-q", "-f", "-c", "800", "-s", "1400", "-I", "wg0", "10.8.0.1"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  std::string rig() { return std::string(std::getenv("QUORIX_RIG_HOME")) + "/rig"; }
};

TEST_F(Collect, RecordsExactlyWhatTheInterfaceCounted) {
  ok({"device", "create", "--name=laptop", "--account=alice"});
  tunnel("cli", "laptop");
  ASSERT_TRUE(ping("cli", "10.8.0.1"));
  collectAndCompare("laptop");
  auto first = recorded("laptop");
  EXPECT_EQ(first[0], first[3]) << "the first collection counts the counters whole";
  EXPECT_EQ(first[1], first[4]);

  send("cli");
  collectAndCompare("laptop");
  auto second = recorded("laptop");
  EXPECT_GE(second[3] - first[3], 800u * 1400u);
  EXPECT_GE(second[4] - first[4], 800u * 1400u);
  EXPECT_EQ(second[0], second[3]);
  EXPECT_EQ(second[1], second[4]);
  EXPECT_EQ(second[2], second[3] + second[4]) << "the account's month holds both directions";

  // wireguard-go restarts: its counters begin again from zero and the next
  // collection counts them whole on top of what was recorded.
  ASSERT_EQ(runProgram({rig(), "wg-down"}).status, 0);
  ASSERT_EQ(runProgram({rig(), "wg-up"}).status, 0);
  ok({"wireguard", "sync"});
  inNode("cli", {"wg-quick", "down", "wg0"});
  inNode("cli", {"wg-quick", "up", "wg0"});
  ASSERT_TRUE(ping("cli", "10.8.0.1"));
  collectAndCompare("laptop");
  auto third = recorded("laptop");
  ASSERT_LT(third[3], second[3]) << "the counters did not restart";
  EXPECT_EQ(third[0], second[0] + third[3]);
  EXPECT_EQ(third[1], second[1] + third[4]);
  EXPECT_EQ(third[2], second[2] + third[3] + third[4]);
  EXPECT_GE(std::stoi(text("SELECT COUNT(*) FROM device_sessions")), 1);
}

TEST_F(Collect, AnAccountOverItsQuotaLosesItsTunnelsUntilTheQuotaAllowsThem) {
  db().exec("INSERT INTO packages (id, name, max_devices, quota_mb) VALUES ('p1', 'small', 5, 1)");
  db().exec("UPDATE accounts SET package_id = 'p1' WHERE username = 'alice'");
  ok({"device", "create", "--name=laptop", "--account=alice"});
  ok({"device", "create", "--name=spare", "--account=alice"});
  ok({"device", "disable", "--name=spare"});
  tunnel("cli", "laptop");
  send("cli");
  collect();
  EXPECT_EQ(text("SELECT name, state, disabled_by FROM devices ORDER BY name"),
            "laptop\tdisable\tquota\nspare\tdisable\tadmin\n");
  EXPECT_FALSE(peers().count(keyOf("laptop")));
  EXPECT_FALSE(ping("cli", "10.8.0.1"));
  EXPECT_EQ(text("SELECT action, target, detail FROM audit_log WHERE action LIKE 'quota.%'"),
            "quota.disable\tlaptop\tmonthly quota reached (account)\n");
  collect();
  EXPECT_EQ(text("SELECT type, severity, link FROM notifications"),
            "quota_exceeded\twarning\t/accounts\n");

  // A larger quota brings the device back at the next collection; the
  // administrator's switch stays.
  db().exec("UPDATE packages SET quota_mb = 100");
  collect();
  EXPECT_EQ(text("SELECT name, state, IFNULL(disabled_by, '-') FROM devices ORDER BY name"),
            "laptop\tenable\t-\nspare\tdisable\tadmin\n");
  EXPECT_TRUE(peers().count(keyOf("laptop")));
  EXPECT_FALSE(peers().count(keyOf("spare")));
  inNode("cli", {"wg-quick", "down", "wg0"});
  inNode("cli", {"wg-quick", "up", "wg0"});
  EXPECT_TRUE(ping("cli", "10.8.0.1"));
  EXPECT_EQ(text("SELECT COUNT(*) FROM notifications"), "1\n");
}

TEST_F(Collect, AnotherRunHoldingTheLockLeavesTheMinuteToIt) {
  ok({"device", "create", "--name=laptop", "--account=alice"});
  tunnel("cli", "laptop");
  ASSERT_TRUE(ping("cli", "10.8.0.1"));
  ASSERT_EQ(text("SELECT GET_LOCK('quorix_collect', 0)"), "1\n");
  RunResult r = quorix({"wireguard", "collect"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "another collection is running; nothing recorded\n");
  EXPECT_EQ(text("SELECT COUNT(*) FROM device_traffic"), "0\n");
  text("SELECT RELEASE_LOCK('quorix_collect')");
  collect();
  EXPECT_EQ(text("SELECT COUNT(*) FROM device_traffic"), "1\n");
}

TEST_F(Collect, ADownInterfaceIsReportedOncePerSixHours) {
  ok({"device", "create", "--name=laptop", "--account=alice"});
  ok({"device", "create", "--name=phone", "--account=alice"});
  ASSERT_EQ(runProgram({rig(), "wg-down"}).status, 0);
  RunResult first = quorix({"wireguard", "collect"});
  RunResult second = quorix({"wireguard", "collect"});
  runProgram({rig(), "wg-up"});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "0 device(s) updated, 0 new session(s)\n");
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(text("SELECT type, severity, link, params FROM notifications"),
            "wireguard_down\tdanger\t/\t{\"devices\":2,\"key\":\"wg0-down\"}\n");
}

}  // namespace
}  // namespace quorix::testing
