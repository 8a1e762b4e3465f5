// The history a collection leaves: hourly traffic, monthly usage, sessions,
// and the pruning of old rows. The interface is a replaceable status; the
// database's clock is set per case.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/quota_fixture.h"
#include "support/run.h"
#include "wireguard/wireguard.h"

namespace quorix::testing {
namespace {

using nlohmann::json;
using wireguard::LiveStatus;
using wireguard::PeerStatus;

// trafficSince returns the growth since the last counters. A counter below its last value is
// treated as restarted and counted whole: last 1000 and now 300 gives 300, never a negative or
// wrapped value. Equal counters give 0, and the full 64-bit range passes through unchanged.
TEST(TrafficSince, CountersThatRestartAreCountedWhole) {
  struct Case {
    uint64_t lastRx, lastTx, rx, tx, wantRx, wantTx;
  } cases[] = {
      {0, 0, 1500, 700, 1500, 700},        // first collection
      {1000, 500, 1500, 700, 500, 200},    // growth
      {1000, 500, 1000, 500, 0, 0},        // idle
      {1000, 500, 300, 900, 300, 400},     // rx restarted, tx grew
      {~0ULL, ~0ULL, 5, 0, 5, 0},          // never negative
      {0, 0, ~0ULL, ~0ULL, ~0ULL, ~0ULL},  // the whole range
  };
  for (const auto& c : cases) {
    auto t = wireguard::trafficSince(c.lastRx, c.lastTx, c.rx, c.tx);
    EXPECT_EQ(t.rx, c.wantRx) << c.lastRx << " " << c.rx;
    EXPECT_EQ(t.tx, c.wantTx) << c.lastTx << " " << c.tx;
  }
}

// Uses the Quota fixture's database. Each case starts with the session clock set by SET timestamp,
// so hour and month buckets are predictable.
class History : public Quota {
 protected:
  void SetUp() override {
    Quota::SetUp();
    // If the base setup skipped or failed, there is no database to set the clock on.
    if (IsSkipped() || HasFatalFailure()) return;
    at("2026-11-20 12:34:56");
  }
  // Every later NOW() on this connection reads this time until it is changed again.
  void at(const std::string& when) { db().exec("SET timestamp = UNIX_TIMESTAMP(?)", {when}); }
  long long unix(const std::string& when) {
    return std::stoll(text("SELECT UNIX_TIMESTAMP('" + when + "')"));
  }
  std::string keyOf(const std::string& id) {
    // The key is cut to 44 characters, the length of a base64-encoded 32-byte key. live keys peers
    // by this value.
    return text("SELECT public_key FROM devices WHERE id = '" + id + "'").substr(0, 44);
  }
  // Builds an interface that is up, with each device's status stored under its public key.
  LiveStatus live(std::vector<std::pair<std::string, PeerStatus>> peers) {
    LiveStatus s;
    s.up = true;
    for (auto& [id, p] : peers) s.peers[keyOf(id)] = p;
    return s;
  }
  // Rows come back tab-separated, one per line, sorted so the expected strings are stable.
  std::string hours() {
    return text(
        "SELECT d.name, t.bucket, t.rx, t.tx FROM device_traffic t"
        " JOIN devices d ON d.id = t.device_id ORDER BY d.name, t.bucket");
  }
  std::string months() {
    return text(
        "SELECT a.username, u.month, u.bytes FROM account_usage u"
        " JOIN accounts a ON a.id = u.account_id ORDER BY a.username, u.month");
  }
  std::string baselines() {
    return text("SELECT name, last_rx, last_tx FROM devices ORDER BY name");
  }
};

TEST_F(History, TrafficLandsInTheHourAndMonthOfTheCollection) {
  std::string acme = account("acme");
  std::string phone = device("phone", acme), laptop = device("laptop", acme);
  std::string lone = device("lone", ""), off = device("off", acme, std::nullopt, "admin");
  db().exec("UPDATE devices SET last_rx = 70, last_tx = 80 WHERE id = ?", {off});

  // The return value counts sessions started. Every handshake time here is 0, so it is 0.
  EXPECT_EQ(wireguard::collectHistory(db(), live({{phone, {"", 0, 1000, 2000, ""}},
                                                  {laptop, {"", 0, 10, 0, ""}},
                                                  {lone, {"", 0, 5, 5, ""}}})),
            0);
  at("2026-11-20 13:00:00");
  wireguard::collectHistory(db(), live({{phone, {"", 0, 1500, 2000, ""}},
                                        {laptop, {"", 0, 10, 0, ""}},
                                        {lone, {"", 0, 5, 5, ""}}}));
  // wireguard-go restarted: the counters begin again from zero.
  at("2026-12-01 00:00:10");
  wireguard::collectHistory(db(),
                            live({{phone, {"", 0, 300, 100, ""}}, {lone, {"", 0, 1, 0, ""}}}));

  // Each row's bucket is the collection time cut to its hour. laptop's second round adds nothing,
  // so a zero delta writes no row. phone's 1500 against its last 1000 gives the 500 in the second
  // hour.
  EXPECT_EQ(hours(),
            "laptop\t2026-11-20 12:00:00\t10\t0\n"
            "lone\t2026-11-20 12:00:00\t5\t5\n"
            "lone\t2026-12-01 00:00:00\t1\t0\n"
            "phone\t2026-11-20 12:00:00\t1000\t2000\n"
            "phone\t2026-11-20 13:00:00\t500\t0\n"
            "phone\t2026-12-01 00:00:00\t300\t100\n");
  // The device without an account adds to no account.
  EXPECT_EQ(months(), "acme\t2026-11-01\t3510\nacme\t2026-12-01\t400\n");
  // A device that is not a live peer keeps its baseline.
  EXPECT_EQ(baselines(), "laptop\t10\t0\nlone\t1\t0\noff\t70\t80\nphone\t300\t100\n");
}

// A trigger makes the usage insert fail. The hourly rows, the baselines and the session from that
// run must all be rolled back, so the retry counts 1000/2000 once and starts one session.
TEST_F(History, AFailedRunCommitsNothingAndTheNextCountsOnce) {
  std::string acme = account("acme");
  std::string phone = device("phone", acme);
  db().exec(
      "CREATE TRIGGER refuse_usage BEFORE INSERT ON account_usage FOR EACH ROW"
      " SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'usage refused'");
  // The SIGNAL raised by the trigger reaches the caller as store::DbError.
  EXPECT_THROW(wireguard::collectHistory(
                   db(), live({{phone, {"1.2.3.4", unix("2026-11-20 12:30:00"), 1000, 2000, ""}}})),
               store::DbError);
  EXPECT_EQ(hours(), "");
  EXPECT_EQ(baselines(), "phone\t0\t0\n");
  EXPECT_EQ(text("SELECT COUNT(*) FROM device_sessions"), "0\n");
  db().exec("DROP TRIGGER refuse_usage");
  wireguard::collectHistory(
      db(), live({{phone, {"1.2.3.4", unix("2026-11-20 12:30:00"), 1000, 2000, ""}}}));
  EXPECT_EQ(hours(), "phone\t2026-11-20 12:00:00\t1000\t2000\n");
  EXPECT_EQ(months(), "acme\t2026-11-01\t3000\n");
  EXPECT_EQ(text("SELECT COUNT(*) FROM device_sessions"), "1\n");
}

// A handshake within 600 seconds of the session's last one extends it: 600 extends and 601 starts
// anew. A new non-empty endpoint starts a session at once, and an empty endpoint only extends. A
// repeated or older handshake changes nothing, and a zero handshake time records nothing.
TEST_F(History, SessionsFollowTheGapRule) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, std::string>> handshakes;  // seconds after the start, endpoint
    std::string sessions;  // "start-last endpoint" in seconds after the start
    int started;
  } cases[] = {
      {"one handshake", {{0, "1.1.1.1"}}, "0-0 1.1.1.1\n", 1},
      {"590 s apart extend",
       {{0, "1.1.1.1"}, {590, "1.1.1.1"}, {1180, "1.1.1.1"}},
       "0-1180 1.1.1.1\n",
       1},
      {"600 s apart extend", {{0, "1.1.1.1"}, {600, "1.1.1.1"}}, "0-600 1.1.1.1\n", 1},
      {"601 s apart start anew",
       {{0, "1.1.1.1"}, {601, "1.1.1.1"}},
       "0-0 1.1.1.1\n601-601 1.1.1.1\n",
       2},
      {"another address starts at once",
       {{0, "1.1.1.1"}, {10, "2.2.2.2"}, {20, "2.2.2.2"}},
       "0-0 1.1.1.1\n10-20 2.2.2.2\n",
       2},
      {"an empty endpoint never starts one",
       {{0, "1.1.1.1"}, {10, ""}, {20, "1.1.1.1"}},
       "0-20 1.1.1.1\n",
       1},
      {"from an empty endpoint to an address", {{0, ""}, {10, "1.1.1.1"}}, "0-10 \n", 1},
      {"the same handshake twice", {{0, "1.1.1.1"}, {0, "1.1.1.1"}}, "0-0 1.1.1.1\n", 1},
      {"an older handshake", {{100, "1.1.1.1"}, {50, "2.2.2.2"}}, "100-100 1.1.1.1\n", 1},
      {"no handshake yet", {{-1, "1.1.1.1"}}, "", 0},
  };
  const long long t0 = unix("2026-11-20 10:00:00");
  for (const auto& c : cases) {
    clear();
    std::string phone = device("phone", "");
    int started = 0;
    for (const auto& [offset, endpoint] : c.handshakes) {
      // Each step replaces the status hook that collectHistory(db()) reads. The lambda captures
      // copies of offset and endpoint, and a negative offset becomes a handshake time of 0.
      wireguard::ops().status = [&, offset = offset, endpoint = endpoint] {
        return live({{phone, {endpoint, offset < 0 ? 0 : t0 + offset, 0, 0, ""}}});
      };
      started += wireguard::collectHistory(db());
    }
    // Times print as seconds after t0, so "0-600" means started at t0 and last seen 600 s later.
    EXPECT_EQ(text("SELECT CONCAT(UNIX_TIMESTAMP(started_at) - " + std::to_string(t0) +
                   ", '-', UNIX_TIMESTAMP(last_seen_at) - " + std::to_string(t0) +
                   ", ' ', endpoint) FROM device_sessions ORDER BY id"),
              c.sessions)
        << c.name;
    EXPECT_EQ(started, c.started) << c.name;
  }
}

// A down interface writes nothing, even with counters and a handshake present. The joined output
// is only the session count, "0\n", because both row queries return empty.
TEST_F(History, ADownInterfaceRecordsNothing) {
  std::string phone = device("phone", account("acme"));
  LiveStatus down = live({{phone, {"1.1.1.1", unix("2026-11-20 12:00:00"), 5, 5, ""}}});
  down.up = false;
  EXPECT_EQ(wireguard::collectHistory(db(), down), 0);
  EXPECT_EQ(hours() + months() + text("SELECT COUNT(*) FROM device_sessions"), "0\n");
}

// pruneHistory refuses fewer than 30 days. With 30 days the cutoff falls between the two inserted
// times, so the older session and the older hour go. Month rows are cut before the month that
// holds the cutoff, so one month row goes and the cutoff's own month stays: 3 rows. A second call
// finds nothing.
TEST_F(History, PruneKeepsTheLastDays) {
  std::string acme = account("acme");
  std::string phone = device("phone", acme);
  at("2026-12-15 12:00:00");
  for (const char* when : {"2026-11-14 11:00:00", "2026-11-15 13:00:00"}) {
    db().exec(
        "INSERT INTO device_sessions (device_id, started_at, last_seen_at, endpoint)"
        " VALUES (?, ?, ?, '')",
        {phone, std::string(when), std::string(when)});
    db().exec("INSERT INTO device_traffic (device_id, bucket, rx, tx) VALUES (?, ?, 1, 1)",
              {phone, std::string(when)});
  }
  for (const char* month : {"2026-10-01", "2026-11-01", "2026-12-01"})
    db().exec("INSERT INTO account_usage (account_id, month, bytes) VALUES (?, ?, 1)",
              {acme, std::string(month)});
  EXPECT_THROW(wireguard::pruneHistory(db(), 29), std::invalid_argument);
  // 30 days before 2026-12-15 12:00 is 2026-11-15 12:00, in November.
  EXPECT_EQ(wireguard::pruneHistory(db(), 30), 3u);
  EXPECT_EQ(text("SELECT last_seen_at FROM device_sessions"), "2026-11-15 13:00:00\n");
  EXPECT_EQ(text("SELECT bucket FROM device_traffic"), "2026-11-15 13:00:00\n");
  EXPECT_EQ(text("SELECT month FROM account_usage ORDER BY month"), "2026-11-01\n2026-12-01\n");
  EXPECT_EQ(wireguard::pruneHistory(db(), 30), 0u);
}

// The commands through the real binary, on the real clock.
TEST_F(History, Commands) {
  // Returns this connection to the real clock, so the CURDATE-based rows line up with what the
  // separately run binary sees.
  db().exec("SET timestamp = DEFAULT");
  std::string phone = device("phone", account("acme"));
  // Sessions six weeks old: kept by a year's pruning, gone with a month's.
  const std::string d1 = text("SELECT CURDATE() - INTERVAL 43 DAY").substr(0, 10);
  const std::string d2 = text("SELECT CURDATE() - INTERVAL 42 DAY").substr(0, 10);
  db().exec(
      "INSERT INTO device_sessions (device_id, started_at, last_seen_at, endpoint) VALUES"
      " (?, ?, ?, '1.2.3.4'), (?, ?, ?, '')",
      {phone, d1 + " 10:00:00", d1 + " 10:30:05", phone, d2 + " 09:00:00", d2 + " 09:00:00"});
  // Today's two rows add up to rx 11 and tx 22, and yesterday's to 100 and 200. The last two rows
  // sit 365 and 366 days back at midnight.
  db().exec(
      "INSERT INTO device_traffic (device_id, bucket, rx, tx) VALUES"
      " (?, CAST(CURDATE() AS DATETIME) + INTERVAL 1 HOUR, 10, 20),"
      " (?, CAST(CURDATE() AS DATETIME) + INTERVAL 2 HOUR, 1, 2),"
      " (?, CAST(CURDATE() AS DATETIME) - INTERVAL 1 HOUR, 100, 200),"
      " (?, CAST(CURDATE() AS DATETIME) - INTERVAL 365 DAY, 7, 7),"
      " (?, CAST(CURDATE() AS DATETIME) - INTERVAL 366 DAY, 9, 9)",
      {phone, phone, phone, phone, phone});
  const std::string today = text("SELECT CURDATE()").substr(0, 10);
  const std::string yesterday = text("SELECT CURDATE() - INTERVAL 1 DAY").substr(0, 10);
  const std::string yearAgo = text("SELECT CURDATE() - INTERVAL 365 DAY").substr(0, 10);
  // Prepends JSON output. parse with exceptions turned off returns a discarded value on bad output
  // instead of throwing.
  auto run = [](std::vector<std::string> args) {
    args.insert(args.begin(), "--output=json");
    RunResult r = quorix(args);
    return std::make_pair(r.status, json::parse(r.out, nullptr, false));
  };

  // Upper-case PHONE still finds the device named phone. Sessions come newest first, and 10:00:00
  // to 10:30:05 gives 1805 seconds.
  auto [st, s] = run({"history", "sessions", "--device=PHONE"});
  ASSERT_EQ(st, 0) << s;
  EXPECT_EQ(s["results"]["sessions"].dump(),
            R"([{"duration_seconds":0,"endpoint":"","last_seen_at":")" + d2 +
                R"(T09:00:00Z","started_at":")" + d2 +
                R"(T09:00:00Z"},{"duration_seconds":1805,"endpoint":"1.2.3.4","last_seen_at":")" +
                d1 + R"(T10:30:05Z","started_at":")" + d1 + R"(T10:00:00Z"}])");
  // In text mode, --limit=1 keeps only the newest session, with tab-separated UTC times and the
  // empty endpoint last.
  EXPECT_EQ(quorix({"history", "sessions", "--device=phone", "--limit=1"}).out,
            d2 + " 09:00:00 +0000 UTC\t" + d2 + " 09:00:00 +0000 UTC\t\n");

  auto [st2, t] = run({"history", "traffic", "--device=phone", "--days=2"});
  ASSERT_EQ(st2, 0) << t;
  // rx is reported as upload and tx as download: today shows upload 11 and download 22.
  EXPECT_EQ(t["results"]["traffic"],
            json::parse(R"([{"day":")" + today +
                        R"(","download_bytes":22,"upload_bytes":11},)"
                        R"({"day":")" +
                        yesterday + R"(","download_bytes":200,"upload_bytes":100}])"));
  // --days=1 covers only today. Text mode marks upload with an up arrow and download with a down
  // arrow.
  EXPECT_EQ(quorix({"history", "traffic", "--device=phone", "--days=1"}).out,
            today + "\t\u219111\t\u219322\n");
  auto [st3, year] = run({"history", "traffic", "--device=phone", "--days=366"});
  ASSERT_EQ(st3, 0) << year;
  // --days=N covers today and the N-1 days before it, so 366 ends at the day 365 days ago and
  // leaves out the 366-day-old row.
  EXPECT_EQ(year["results"]["traffic"].back()["day"], yearAgo);

  // Accepted ranges: limit 1 to 1000, traffic days 1 to 366, and prune days at least 30.
  struct Case {
    std::vector<std::string> args;
    std::string key;
  } errors[] = {
      {{"history", "sessions", "--device=phone", "--limit=0"}, "invalid_limit"},
      {{"history", "sessions", "--device=phone", "--limit=1001"}, "invalid_limit"},
      {{"history", "sessions", "--device=nosuch"}, "device_not_found"},
      {{"history", "traffic", "--device=phone", "--days=0"}, "invalid_days"},
      {{"history", "traffic", "--device=phone", "--days=367"}, "invalid_days"},
      {{"history", "traffic", "--device=nosuch"}, "device_not_found"},
      {{"history", "prune", "--days=29"}, "invalid_days"},
  };
  for (const auto& c : errors) {
    auto [status, out] = run(c.args);
    EXPECT_EQ(status, 1) << c.args[2];
    EXPECT_EQ(out["errors"]["key"], c.key) << out;
  }
  EXPECT_EQ(run({"history", "prune", "--days=29"}).second["errors"]["msg"],
            "--days must be at least 30: the history is not meant to forget recent activity");
  // With no --days, prune keeps a year, so the six-week-old sessions survive this call and go with
  // the next one.
  auto [st4, pruned] = run({"history", "prune"});
  ASSERT_EQ(st4, 0) << pruned;
  // A year back from now: the hours of 365 and 366 days ago, at midnight.
  EXPECT_EQ(pruned["results"]["history"][0]["deleted"], 2);
  // A month back: the two sessions.
  EXPECT_EQ(quorix({"history", "prune", "--days=30"}).out, "2 rows deleted\n");
}

}  // namespace
}  // namespace quorix::testing
