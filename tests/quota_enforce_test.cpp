// Quota enforcement as the commands run it: audit rows, events once per
// subject and month, warnings near a quota, and the network re-applied only
// after a switch. The month comes from the cases, never from the wall clock.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>

#include "core/app_error.h"
#include "firewall/firewall.h"
#include "quota/quota.h"
#include "shaping/shaping.h"
#include "support/quota_fixture.h"
#include "support/run.h"
#include "wireguard/wireguard.h"

namespace quorix::testing {
namespace {

using nlohmann::json;

class Enforce : public Quota {
 protected:
  void SetUp() override {
    Quota::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // events() reads root's inbox only; the second user lets the count below see notifications
    // beyond root's.
    db().exec(
        "INSERT INTO users (id, username, email, password, state) VALUES"
        " ('u1', 'root', 'r@x', '-', 'enable'), ('u2', 'ops', 'o@x', '-', 'enable')");
    // The live network is not the point here: count its re-applications.
    wireguard::ops().sync = [this](store::Db&) { syncs++; };
    firewall::loadRuleset = [](const std::string&) {};
    shaping::ops().interfaceUp = [] { return false; };
    // A fixed start in November 2026 keeps each month-based expectation independent of the wall
    // clock.
    at("2026-11-20 12:00:00");
  }

  // Moves this connection's clock and the clock of the event keys together.
  void at(const std::string& when) {
    // SET timestamp moves NOW() and CURDATE() for this connection only. The same second is then
    // frozen into eventClock, so the month of event keys and the month of usage rows always agree.
    db().exec("SET timestamp = UNIX_TIMESTAMP(?)", {when});
    long long now = std::stoll(text("SELECT UNIX_TIMESTAMP()"));
    quota::eventClock() = [now] { return static_cast<std::time_t>(now); };
  }
  // "type name scope used limit" of root's inbox, sorted.
  std::vector<std::string> events() {
    std::vector<std::string> out;
    auto r = db().query(
        "SELECT type, params FROM notifications WHERE username = 'root' ORDER BY created_at, id");
    // A params field that is absent shows as "" or 0, and sorting makes the comparison independent
    // of insertion order.
    for (const auto& row : r.rows) {
      json p = json::parse(row[1].value_or("{}"));
      out.push_back(*row[0] + " " + p.value("name", "") + " " + p.value("scope", "") + " " +
                    std::to_string(p.value("used_mb", 0)) + " " +
                    std::to_string(p.value("limit_mb", 0)));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string audits() { return text("SELECT action, target, detail FROM audit_log ORDER BY id"); }
  int syncs = 0;
};

TEST_F(Enforce, OneEventPerSubjectAndMonthAndAnAuditRowPerSwitch) {
  // 1,200,000,000 bytes is 1200 MB against a 1000 MB package, so the account has reached its
  // quota.
  std::string acme = account("acme", package(1000));
  usage(acme, 1'200'000'000);
  device("phone", acme);
  device("laptop", acme);
  // The admin-disabled "kept" device is neither switched nor audited; only the quota's own
  // switches produce rows.
  device("kept", acme, std::nullopt, "admin");
  quota::enforceAndApply(db());
  EXPECT_EQ(audits(),
            "quota.disable\tphone\tmonthly quota reached (account)\n"
            "quota.disable\tlaptop\tmonthly quota reached (account)\n");
  EXPECT_EQ(events(), std::vector<std::string>{"quota_exceeded acme account 1200 1000"});
  // One subject event, yet two notification rows: root's inbox holds one (events() above), so the
  // count includes a copy beyond root's.
  EXPECT_EQ(text("SELECT COUNT(*) FROM notifications WHERE type = 'quota_exceeded'"), "2\n");
  EXPECT_EQ(syncs, 1);

  // Nothing to switch: no event, no audit row, no re-application.
  quota::enforceAndApply(db());
  EXPECT_EQ(events().size(), 1u);
  EXPECT_EQ(syncs, 1);
  EXPECT_EQ(states(), "kept\tdisable\tadmin\nlaptop\tdisable\tquota\nphone\tdisable\tquota\n");
}

TEST_F(Enforce, SubjectsAndScopes) {
  // A device reaching its own quota and a device without an account are
  // named by themselves; an account and a device sharing a name are two
  // subjects and neither silences the other.
  std::string same = account("same", package(10));
  usage(same, 10'000'000);
  device("a-same-phone", same);
  traffic(device("same", ""), 5'000'000, 0);
  db().exec("UPDATE devices SET quota_mb = 5 WHERE name = 'same'");
  std::string solo = account("solo");
  traffic(device("solo-phone", solo, 1), 0, 1'000'000);
  quota::enforceAndApply(db());
  EXPECT_EQ(events(), (std::vector<std::string>{"quota_exceeded same account 10 10",
                                                "quota_exceeded same device 5 5",
                                                "quota_exceeded solo-phone device 1 1"}));
}

// The near threshold is 80% inclusive, with MB truncated in the event. Against 10 MB, 7,999,999
// gives nothing, 8,000,000 is near 8/10, 9,999,999 is near 9/10 and 10,000,000 is exceeded. The
// second pass must add no duplicate.
TEST_F(Enforce, NearAtEightyPercentExactly) {
  struct Case {
    unsigned long long used;
    std::vector<std::string> events;
  } cases[] = {
      {7'999'999, {}},
      {8'000'000, {"quota_near acme account 8 10"}},
      {9'999'999, {"quota_near acme account 9 10"}},
      {10'000'000, {"quota_exceeded acme account 10 10"}},
  };
  for (const auto& c : cases) {
    // Each case rebuilds acme from clear() and an empty inbox, so events from one case don't spill
    // into the next.
    clear();
    db().exec("DELETE FROM notifications");
    std::string acme = account("acme", package(10));
    usage(acme, c.used);
    device("phone", acme);
    quota::enforceAndApply(db());
    EXPECT_EQ(events(), c.events) << c.used;
    quota::enforceAndApply(db());
    EXPECT_EQ(events(), c.events) << c.used << " twice";
  }
}

TEST_F(Enforce, DeviceQuotaNearIsItsOwn) {
  // lone: 85,000,000 bytes of 100 MB is 85%. phone: 4,000,000 + 4,500,000 = 8,500,000 bytes, 85%
  // of its own 10 MB. The account's 8.5 MB is under 1% of 1000 MB, so no account event.
  traffic(device("lone", "", 100), 85'000'000, 0);
  std::string acme = account("acme", package(1000));
  traffic(device("phone", acme, 10), 4'000'000, 4'500'000);
  usage(acme, 8'500'000);
  quota::enforceAndApply(db());
  EXPECT_EQ(events(), (std::vector<std::string>{"quota_near lone device 85 100",
                                                "quota_near phone device 8 10"}));
  // Near-quota warnings switch nothing, so the network is not re-applied.
  EXPECT_EQ(syncs, 0);
}

TEST_F(Enforce, MonthsComeAndGo) {
  std::string acme = account("acme", package(1000));
  device("phone", acme);
  device("admin-off", acme, std::nullopt, "admin");
  struct Step {
    const char* when;
    unsigned long long add;  // this month's usage added before the pass
    std::string phone;       // state afterwards
    size_t exceeded;         // quota_exceeded events so far
  } steps[] = {
      {"2026-11-20 12:00:00", 1'000'000'000, "disable", 1},
      {"2026-11-30 23:59:00", 0, "disable", 1},
      // A new month: last month's bytes no longer count.
      {"2026-12-01 00:01:00", 0, "enable", 1},
      {"2026-12-15 08:00:00", 999'999'999, "enable", 1},
      {"2026-12-15 09:00:00", 1, "disable", 2},
      {"2027-01-01 00:00:00", 0, "enable", 2},
      {"2027-01-02 00:00:00", 2'000'000'000, "disable", 3},
  };
  for (const auto& s : steps) {
    at(s.when);
    // Adds to this month's row, creating it the first time, so the December steps accumulate
    // 999,999,999 + 1.
    if (s.add)
      db().exec(
          "INSERT INTO account_usage (account_id, month, bytes)"
          " VALUES (?, DATE_FORMAT(CURDATE(), '%Y-%m-01'), ?)"
          " ON DUPLICATE KEY UPDATE bytes = bytes + VALUES(bytes)",
          {acme, s.add});
    quota::enforceAndApply(db());
    EXPECT_EQ(text("SELECT state FROM devices WHERE name = 'phone'"), s.phone + "\n") << s.when;
    EXPECT_EQ(text("SELECT state, disabled_by FROM devices WHERE name = 'admin-off'"),
              "disable\tadmin\n")
        << s.when;
    EXPECT_EQ(text("SELECT COUNT(*) FROM notifications"
                   " WHERE username = 'root' AND type = 'quota_exceeded'"),
              std::to_string(s.exceeded) + "\n")
        << s.when;
  }
  // Two re-enables happened (December 1 and January 1), each audited with this detail.
  EXPECT_EQ(text("SELECT COUNT(*) FROM audit_log WHERE action = 'quota.enable'"
                 " AND detail = 'back under its quota'"),
            "2\n");
}

TEST_F(Enforce, AFailedSwitchIsStillAuditedAndNothingIsApplied) {
  std::string acme = account("acme", package(1));
  usage(acme, 1'000'000);
  device("d1", acme);
  device("d2", acme);
  // The trigger makes the update of d2 fail after d1 has already been switched, to show what a
  // pass leaves behind when it fails midway.
  db().exec(
      "CREATE TRIGGER refuse_d2 BEFORE UPDATE ON devices FOR EACH ROW BEGIN"
      " IF NEW.name = 'd2' THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused d2'; END IF;"
      " END");
  try {
    quota::enforceAndApply(db());
    FAIL() << "no error";
  } catch (const AppError& e) {
    EXPECT_EQ(e.code(), "db_error");
    EXPECT_EQ(e.key(), "update_failed");
    EXPECT_NE(e.msg().find("refused d2"), std::string::npos) << e.msg();
  }
  // d1's switch keeps its audit row and the event stands, but with the pass failing nothing is
  // re-applied (syncs 0).
  EXPECT_EQ(audits(), "quota.disable\td1\tmonthly quota reached (account)\n");
  EXPECT_EQ(events().size(), 1u);
  EXPECT_EQ(syncs, 0);
}

TEST_F(Enforce, AFailingApplicationIsTheError) {
  std::string acme = account("acme", package(1));
  usage(acme, 1'000'000);
  device("d1", acme);
  // The switch succeeds, but applying it throws; the error comes back as an AppError keyed
  // wireguard_sync_failed.
  wireguard::ops().sync = [](store::Db&) { throw std::runtime_error("wg0 is gone"); };
  try {
    quota::enforceAndApply(db());
    FAIL() << "no error";
  } catch (const AppError& e) {
    EXPECT_EQ(e.key(), "wireguard_sync_failed");
  }
  // The switch stands.
  EXPECT_EQ(states(), "d1\tdisable\tquota\n");
}

// The commands around it, through the real binary. wg0 is not touched:
// nothing here switches a device.
TEST_F(Enforce, Commands) {
  // Back to the wall clock, which the binary's own connection uses, so usage written here lands in
  // the month the commands read.
  db().exec("SET timestamp = DEFAULT");
  std::string acme = account("acme", package(1000));
  usage(acme, 600'000'000);
  // A quota of 0 here, with 100 received and 200 sent bytes, shows up in the listing as used_bytes
  // 300 and quota_mb 0.
  traffic(device("phone", acme, 0), 100, 200);
  device("lone", "");
  auto run = [](std::vector<std::string> args) {
    args.insert(args.begin(), "--output=json");
    RunResult r = quorix(args);
    return std::make_pair(r.status, json::parse(r.out, nullptr, false));
  };
  auto [st, devices] = run({"quota", "devices"});
  ASSERT_EQ(st, 0) << devices;
  // Both devices are listed, with "" for the account and 0 for its figures when there is none;
  // reached is "" since acme's 600 MB is below 1000 MB.
  EXPECT_EQ(devices["results"]["quota_devices"].dump(),
            R"([{"account":"acme","account_quota_mb":1000,"account_used_bytes":600000000,)"
            R"("disabled_by":"","name":"phone","quota_mb":0,"reached":"","state":"enable",)"
            R"("used_bytes":300},{"account":"","account_quota_mb":0,"account_used_bytes":0,)"
            R"("disabled_by":"","name":"lone","quota_mb":0,"reached":"","state":"enable",)"
            R"("used_bytes":0}])");
  RunResult text = quorix({"quota", "devices"});
  EXPECT_EQ(text.out, "phone\t300 bytes\t\"\"\nlone\t0 bytes\t\"\"\n");

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string key;
  } cases[] = {
      {{"device", "quota", "--name=phone", "--mb=-1"}, 1, "invalid_quota"},
      {{"device", "quota", "--name=phone", "--mb=100000001"}, 1, "invalid_quota"},
      {{"device", "quota", "--name=nosuch", "--mb=5"}, 1, "device_not_found"},
      {{"device", "quota", "--name=phone", "--mb=100000000"}, 0, ""},
      {{"device", "quota", "--name=PHONE", "--mb=0"}, 0, ""},
      {{"quota", "enforce"}, 0, ""},
  };
  for (const auto& c : cases) {
    auto [status, out] = run(c.args);
    EXPECT_EQ(status, c.status) << c.args[2] << out;
    if (!c.key.empty()) {
      EXPECT_EQ(out["errors"]["key"], c.key) << out;
    }
  }
  // Setting --mb=0 stores NULL, and lone's quota was never set.
  EXPECT_EQ(this->text("SELECT name, IFNULL(quota_mb, 'NULL') FROM devices ORDER BY name"),
            "lone\tNULL\nphone\tNULL\n");
  // Only the two accepted quota changes are audited, each with its MB per month; refusals leave no
  // row.
  EXPECT_EQ(audits(),
            "device.quota\tphone\t100000000 MB per month\ndevice.quota\tphone\t0 MB per month\n");
}

}  // namespace
}  // namespace quorix::testing
