// alert list: what wg0, the devices' ages and this month's usage raise, in
// the order an administrator reads them.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>

#include "alerts/alerts.h"
#include "support/quota_fixture.h"
#include "support/run.h"
#include "wireguard/wireguard.h"

namespace quorix::testing {
namespace {

using nlohmann::json;

// Runs the alert collector in this process with wg0's status read replaced by live_, so each test
// decides which peers have handshaken. The tests that go through the quorix binary hide the real
// wg0 with hideWg0 instead, because the replacement reaches only this process.
class Alerts : public Quota {
 protected:
  void SetUp() override {
    Quota::SetUp();
    // A skipped or fatally failed base setup returns here, so nothing is replaced for a test that
    // will not run.
    if (IsSkipped() || HasFatalFailure()) return;
    // wg0 is reported up, so the in-process cases raise no wireguard_down alert.
    live_.up = true;
    // The lambda captures this, so it must not be called after the fixture is gone. Each call
    // counts one reading, and DeviceAges checks that a whole list takes exactly one.
    wireguard::ops().status = [this] {
      statusReads_++;
      return live_;
    };
  }
  // Every alert as "type severity subject detail".
  std::vector<std::string> collect(int inactiveDays = 14, int neverDays = 3) {
    std::vector<std::string> out;
    // The defaults, 14 and 3, are the thresholds DeviceAges is built around: a device last seen 14
    // days ago alerts, and one seen 13 days ago does not.
    for (const auto& a : alerts::collectAlerts(db(), inactiveDays, neverDays))
      out.push_back(a.type + " " + a.severity + " " + a.subject + " " + a.detail.dump());
    return out;
  }
  // Devices seen just now raise no device alert: the quota cases stand alone.
  void seenNow() { db().exec("UPDATE devices SET last_seen_at = NOW()"); }
  // column and ago are pasted into the SQL as text, and only the name is bound. A negative ago
  // such as "-3 DAY" moves the time into the future.
  void backdate(const std::string& column, const std::string& device, const std::string& ago) {
    db().exec("UPDATE devices SET " + column + " = NOW() - INTERVAL " + ago + " WHERE name = ?",
              {device});
  }
  std::string seenText(const std::string& device) {
    std::string t =
        text("SELECT DATE_FORMAT(last_seen_at, '%Y-%m-%d %H:%i:%s') FROM devices WHERE name = '" +
             device + "'");
    // Drops the newline that text ends each row with. What remains is the same seconds-precision
    // form the alert's last_seen_at detail carries.
    return t.substr(0, t.size() - 1);
  }
  // Hides wg0 from `wg` in this test process only: its socket lives in
  // /run/wireguard, now an empty directory of this mount namespace.
  void hideWg0() {
    // Without its socket, wg reports no wg0 to the quorix processes this test starts. The check
    // below makes sure the down cases are not passing against a live interface.
    ASSERT_EQ(mount("tmpfs", "/run/wireguard", "tmpfs", 0, "mode=0755"), 0) << std::strerror(errno);
    ASSERT_NE(runProgram({"wg", "show", "wg0", "dump"}).status, 0) << "wg0 still answers";
  }
  json listJson(std::vector<std::string> flags = {}) {
    // The output and command words go first, so any extra flags land after list. Parsing with
    // exceptions off yields a discarded value on bad output instead of throwing.
    flags.insert(flags.begin(), {"--output=json", "alert", "list"});
    RunResult r = quorix(flags);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return json::parse(r.out, nullptr, false);
  }

  // The status every reading returns: up, plus the peers keyed by public key with their latest
  // handshake time.
  wireguard::LiveStatus live_;
  int statusReads_ = 0;
};

// Only zz-never3 (3 days old, never seen) and inactive14 (14 days unseen) reach the default
// thresholds. never2 and inactive13 fall one day short, b-off is disabled, ahead was seen in the
// future, and seen-live's old time is overtaken by its live handshake.
TEST_F(Alerts, DeviceAges) {
  std::string acme = account("acme");
  // Created in this order; the alerts come by name.
  device("zz-never3", acme);
  device("never2", acme);
  device("inactive14", "");
  device("inactive13", acme);
  device("b-off", acme, std::nullopt, "admin");
  device("seen-live", acme);
  device("ahead", acme);
  backdate("created_at", "zz-never3", "3 DAY");
  backdate("created_at", "never2", "2 DAY");
  backdate("last_seen_at", "inactive14", "14 DAY");
  backdate("last_seen_at", "inactive13", "13 DAY");
  backdate("last_seen_at", "seen-live", "30 DAY");
  // A last-seen time ahead of the database's clock is no "never".
  backdate("last_seen_at", "ahead", "-3 DAY");
  // b-off is disabled and never seen: no device alert.
  const std::string key =
      text("SELECT public_key FROM devices WHERE name = 'seen-live'").substr(0, 44);
  // A handshake a minute old is newer than the stored time from 30 days ago, so seen-live raises
  // nothing.
  live_.peers[key].latestHandshake = time(nullptr) - 60;

  const std::string seen14 = seenText("inactive14");
  // inactive14 was made without an account, hence the empty account field.
  EXPECT_EQ(collect(), (std::vector<std::string>{
                           "device_inactive warning inactive14 "
                           "{\"account\":\"\",\"days_inactive\":14,\"last_seen_at\":\"" +
                               seen14 + "\"}",
                           "device_never_connected info zz-never3 "
                           "{\"account\":\"acme\",\"days_since_created\":3}",
                       }));
  EXPECT_EQ(statusReads_, 1) << "one reading of wg0 serves the whole list";
  // The live handshake was recorded by the same reading.
  EXPECT_EQ(text("SELECT last_seen_at > NOW() - INTERVAL 1 DAY FROM devices"
                 " WHERE name = 'seen-live'"),
            "1\n");

  // The thresholds are the caller's.
  EXPECT_EQ(collect(13, 2).size(), 4u);
  // Raising both thresholds by one clears inactive14 (14 < 15) and zz-never3 (3 < 4). seen-live
  // stays quiet because the first list already moved its last_seen_at forward.
  EXPECT_EQ(collect(15, 4), std::vector<std::string>{});
}

// Each 1,000,000 of usage shows as a count of 1, cut rather than rounded. So 79,999,999 is 79 of
// 100, under the 80 % that raises quota_near; 80,000,000 is 80 and raises it; 100,000,000 reaches
// the limit. A package of 0 raises nothing, however much is used.
TEST_F(Alerts, Quotas) {
  const std::string p100 = package(100);
  const std::string a79 = account("a79", p100), a80 = account("a80", p100),
                    a100 = account("a100", p100), free = account("free", package(0));
  usage(a79, 79'999'999);
  usage(a80, 80'000'000);
  usage(a100, 100'000'000);
  usage(free, 900'000'000'000);
  // Three devices of one account: one account alert.
  device("r1", a100);
  // Three devices under a100 give a single account alert. r2's own count, 7 of 10, raises none.
  traffic(device("r2", a100, 10), 7'999'999, 0);  // own quota just under 80 %
  device("r3", a100, std::nullopt, "quota");
  // Own quotas, also on a disabled device and on one without an account.
  traffic(device("near", a80, 10), 4'000'000, 4'000'000);
  // A disabled device is still reported once it reaches its own limit.
  traffic(device("off-full", a79, 10, "admin"), 10'000'000, 0);
  // 19,000,000 plus 999,999 is cut to 19 of 20: near, not reached. No account is needed for a
  // device alert.
  traffic(device("lone", "", 20), 19'000'000, 999'999);
  // unlimited has no limit of its own, and its account's package is 0, so it raises no alert.
  traffic(device("unlimited", free), 5'000'000'000, 0);
  // Every device is marked as just seen, so no device age alert mixes into the list.
  seenNow();

  EXPECT_EQ(collect(), (std::vector<std::string>{
                           "quota_reached warning a100 "
                           "{\"count\":100,\"limit\":100,\"scope\":\"account\"}",
                           "quota_near info a80 {\"count\":80,\"limit\":100,\"scope\":\"account\"}",
                           "quota_near info near {\"count\":8,\"limit\":10,\"scope\":\"device\"}",
                           "quota_reached warning off-full "
                           "{\"count\":10,\"limit\":10,\"scope\":\"device\"}",
                           "quota_near info lone {\"count\":19,\"limit\":20,\"scope\":\"device\"}",
                       }));
}

// A down wg0 alerts only while enabled devices need it. The disabled device off alone gives an
// empty list; with on and on2 added, the alert counts 2 and leaves off out.
TEST_F(Alerts, DownOnlyWhileDevicesExpectWg0) {
  hideWg0();
  device("off", "", std::nullopt, "account");
  seenNow();
  json none = listJson();
  EXPECT_EQ(none, json::parse(R"({"success":true,"results":{"alerts":[]}})")) << none.dump();
  device("on", "");
  device("on2", "");
  seenNow();
  json down = listJson();
  EXPECT_EQ(down["results"]["alerts"],
            json::parse(R"([{"type":"wireguard_down","severity":"critical","subject":"wg0",
                             "devices":2}])"))
      << down.dump();
}

// Everything at once through the command: exact items, keys and order.
TEST_F(Alerts, ListPrintsEveryKindInOrder) {
  // The list runs by kind: wireguard_down, never connected, inactive, then quotas with reached
  // before near. phone's 20 days meet --inactive-days=20, laptop at 4 days passes the default of
  // 3, and phone's 4,000,000 of 5 is 80 %.
  hideWg0();
  const std::string acme = account("acme", package(100));
  usage(acme, 100'000'000);
  traffic(device("phone", acme, 5), 4'000'000, 0);
  device("laptop", acme);
  backdate("last_seen_at", "phone", "20 DAY");
  backdate("created_at", "laptop", "4 DAY");
  const std::string seen = seenText("phone");

  RunResult r = quorix({"--output=json", "alert", "list", "--inactive-days=20"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, R"({
  "success": true,
  "results": {
    "alerts": [
      {
        "devices": 2,
        "severity": "critical",
        "subject": "wg0",
        "type": "wireguard_down"
      },
      {
        "account": "acme",
        "days_since_created": 4,
        "severity": "info",
        "subject": "laptop",
        "type": "device_never_connected"
      },
      {
        "account": "acme",
        "days_inactive": 20,
        "last_seen_at": ")" +
                       seen + R"(",
        "severity": "warning",
        "subject": "phone",
        "type": "device_inactive"
      },
      {
        "count": 100,
        "limit": 100,
        "scope": "account",
        "severity": "warning",
        "subject": "acme",
        "type": "quota_reached"
      },
      {
        "count": 4,
        "limit": 5,
        "scope": "device",
        "severity": "info",
        "subject": "phone",
        "type": "quota_near"
      }
    ]
  }
}
)");
  // The text form prints severity, type and subject, tab-separated, in the same order as the JSON.
  RunResult t = quorix({"alert", "list", "--inactive-days=20"});
  EXPECT_EQ(t.out,
            "critical\twireguard_down\twg0\n"
            "info\tdevice_never_connected\tlaptop\n"
            "warning\tdevice_inactive\tphone\n"
            "warning\tquota_reached\tacme\n"
            "info\tquota_near\tphone\n");
  // One more day on each threshold drops the inactive phone (20 < 21) and laptop (4 < 5).
  EXPECT_EQ(
      quorix({"alert", "list", "--inactive-days=21", "--never-days=5"}).out,
      "critical\twireguard_down\twg0\nwarning\tquota_reached\tacme\ninfo\tquota_near\tphone\n");
}

TEST(AlertList, DaysBelowOneAreRefusedWithoutTheDatabase) {
  QUORIX_REQUIRE_RIG();
  // No database answers on this port: a refusal that opened one would read
  // "connection_failed".
  const std::map<std::string, std::string> noDb = {{"QUORIX_DB_HOST", "127.0.0.1"},
                                                   {"QUORIX_DB_PORT", "1"}};
  // Zero and negative days are refused before any connection is opened, so the answer is
  // invalid_days rather than connection_failed.
  for (const char* flag : {"--inactive-days=0", "--never-days=0", "--inactive-days=-5"}) {
    RunResult r = quorix({"--output=json", "alert", "list", flag}, "", noDb);
    EXPECT_EQ(r.status, 1) << flag;
    json e = json::parse(r.out, nullptr, false);
    EXPECT_EQ(e["errors"]["key"], "invalid_days") << flag << r.out;
    EXPECT_EQ(e["errors"]["code"], "validation_error") << flag;
    EXPECT_EQ(e["errors"]["msg"], "--inactive-days and --never-days must be at least 1") << flag;
  }
  // The smallest accepted value does try the database and fails, which shows that nothing answers
  // on that port.
  RunResult r = quorix({"--output=json", "alert", "list", "--never-days=1"}, "", noDb);
  EXPECT_EQ(json::parse(r.out, nullptr, false)["errors"]["key"], "connection_failed") << r.out;
}

}  // namespace
}  // namespace quorix::testing
