// Events, their fan-out and the inbox commands, against a real database.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "notify/notify.h"
#include "support/rig.h"
#include "support/run.h"

namespace quorix::testing {
namespace {

using nlohmann::json;
using std::chrono::hours;

// Each test starts from a migrated schema with four users, of whom u4 is disabled, and three
// webhooks. Only w1 is both enabled and subscribed to wireguard_down, and it has an e-mail address
// as well as a URL, which is why one raise yields two deliveries.
class Notify : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    // A skipped or failed base setup leaves no database to migrate or fill, so the rest is not
    // attempted.
    if (IsSkipped() || HasFatalFailure()) return;
    migrate();
    db().exec(
        "INSERT INTO users (id, username, email, password, state) VALUES"
        " ('u1', 'alice', 'a@x', '-', 'enable'), ('u2', 'bob', 'b@x', '-', 'enable'),"
        " ('u3', 'carol', 'c@x', '-', 'enable'), ('u4', 'dave', 'd@x', '-', 'disable')");
    db().exec(
        "INSERT INTO webhooks (id, name, event_types, email, url, state) VALUES"
        " ('w1', 'both', '[\"wireguard_down\",\"quota_exceeded\"]', 'ops@x', 'https://h/x', "
        "'enable'),"
        " ('w2', 'off', '[\"wireguard_down\"]', NULL, 'https://h/y', 'disable'),"
        " ('w3', 'other', '[\"backup_failed\"]', NULL, 'https://h/z', 'enable')");
  }
  void down() {
    // A keyed raise: the 6-hour window and the key "wg0-down" decide whether a repeat is dropped,
    // and the key is stored in params alongside "devices".
    notify::fireAdmins(db(), "wireguard_down", "danger", json{{"devices", 3}}, "/", hours(6),
                       "wg0-down");
  }
  json run(std::vector<std::string> args) {
    // The flag goes first so it is read as a global option; parsing with exceptions off turns
    // unparsable output into a discarded value instead of throwing inside the test.
    args.insert(args.begin(), "--output=json");
    return json::parse(quorix(args).out, nullptr, false);
  }
};

TEST_F(Notify, OneNotificationPerAdministratorAndOneDeliveryPerChannel) {
  down();
  // Three rows, not four, because dave is disabled; the key is merged into params with the event's
  // own values.
  EXPECT_EQ(
      text("SELECT username, type, severity, params, link FROM notifications ORDER BY username"),
      "alice\twireguard_down\tdanger\t{\"devices\":3,\"key\":\"wg0-down\"}\t/\n"
      "bob\twireguard_down\tdanger\t{\"devices\":3,\"key\":\"wg0-down\"}\t/\n"
      "carol\twireguard_down\tdanger\t{\"devices\":3,\"key\":\"wg0-down\"}\t/\n");
  // Only w1 gets rows, one per channel, since w2 is disabled and w3 listens for another event;
  // each payload wraps the event name and the same params and starts as pending.
  EXPECT_EQ(text("SELECT webhook_id, channel, event_type, payload, status FROM webhook_deliveries"
                 " ORDER BY channel"),
            "w1\thttp\twireguard_down\t{\"event\":\"wireguard_down\",\"params\":{\"devices\":3,"
            "\"key\":\"wg0-down\"}}\tpending\n"
            "w1\temail\twireguard_down\t{\"event\":\"wireguard_down\",\"params\":{\"devices\":3,"
            "\"key\":\"wg0-down\"}}\tpending\n");
}

TEST_F(Notify, AKeyedEventIsRaisedOncePerWindow) {
  down();
  // The repeat inside the window adds no notification and no delivery: the counts stay at 3 and 2.
  down();
  EXPECT_EQ(text("SELECT COUNT(*) FROM notifications"), "3\n");
  EXPECT_EQ(text("SELECT COUNT(*) FROM webhook_deliveries"), "2\n");
  // Backdating by 7 hours puts the earlier rows outside the 6-hour window, so the next raise adds
  // a second set of 3.
  db().exec("UPDATE notifications SET created_at = NOW() - INTERVAL 7 HOUR");
  down();
  EXPECT_EQ(text("SELECT COUNT(*) FROM notifications"), "6\n");
  // An empty key with a zero window is not deduplicated: two raises give 6 rows, and the empty
  // link is stored as NULL.
  notify::fireAdmins(db(), "totp_disabled", "warning", json{{"username", "bob"}}, "", hours(0), "");
  notify::fireAdmins(db(), "totp_disabled", "warning", json{{"username", "bob"}}, "", hours(0), "");
  EXPECT_EQ(
      text("SELECT COUNT(*), MAX(link IS NULL) FROM notifications WHERE type = 'totp_disabled'"),
      "6\t1\n");
}

TEST_F(Notify, KeysMatchLiterally) {
  auto quota = [&](const std::string& key) {
    notify::fireAdmins(db(), "quota_exceeded", "warning", json{{"name", "x"}}, "/accounts",
                       hours(24 * 32), key);
  };
  // The lookalike is raised first: a key used as a pattern unescaped would
  // find it and stay silent.
  quota("reached:aXb:2025-01");
  quota("reached:a_b:2025-01");  // "_" is no wildcard
  quota("reached:aYZ:2025-01");
  quota("reached:a%:2025-01");  // nor is "%"
  // Four distinct params means each raise made its own rows: neither the lookalike nor a key
  // holding _ or % was taken as already raised.
  EXPECT_EQ(text("SELECT COUNT(DISTINCT params) FROM notifications"), "4\n");
}

TEST_F(Notify, WithoutAdministratorsDeliveriesStillGoAndNothingIsDeduplicated) {
  // With every user disabled there is nobody to notify, yet deliveries are queued at each raise, 2
  // per raise, so the repeat is not dropped and 4 result.
  db().exec("UPDATE users SET state = 'disable'");
  down();
  down();
  EXPECT_EQ(text("SELECT COUNT(*) FROM notifications"), "0\n");
  EXPECT_EQ(text("SELECT COUNT(*) FROM webhook_deliveries"), "4\n");
}

TEST_F(Notify, AFailedRaiseLeavesNothingBehind) {
  // With the deliveries table gone the raise throws, and the check below shows no notification of
  // that raise survives it.
  db().exec("RENAME TABLE webhook_deliveries TO wd_away");
  EXPECT_THROW(down(), store::DbError);
  EXPECT_EQ(text("SELECT COUNT(*) FROM notifications"), "0\n")
      << "no half raise that would silence the retry";
  // With the table back, the same keyed raise goes through, since no leftover row marks the key as
  // already raised.
  db().exec("RENAME TABLE wd_away TO webhook_deliveries");
  down();
  EXPECT_EQ(text("SELECT COUNT(*) FROM notifications"), "3\n");
}

TEST_F(Notify, InboxCommands) {
  // 205 unkeyed notices per enabled user, more than the 200 a list returns.
  for (int i = 0; i < 205; i++)
    notify::fireAdmins(db(), "session_revoked", "warning", json{{"username", "x"}}, "", hours(0),
                       "");
  // Backdated so the wireguard_down raised next is strictly the newest and heads the list.
  db().exec("UPDATE notifications SET created_at = NOW() - INTERVAL 1 MINUTE");
  down();
  json list = run({"notification", "list", "--username=alice", "--unread"});
  // 206 unread exist, but the list stops at 200, newest first.
  ASSERT_EQ(list["results"]["notification"].size(), 200u);
  json newest = list["results"]["notification"][0];
  EXPECT_EQ(newest["type"], "wireguard_down");
  EXPECT_EQ(newest["params"]["devices"], 3);
  EXPECT_EQ(newest["link"], "/");
  EXPECT_EQ(newest["read"], false);
  // The empty link was stored as NULL, and such an item is printed without a link key.
  EXPECT_FALSE(list["results"]["notification"][1].contains("link"));
  std::string id = newest["id"];
  EXPECT_EQ(
      run({"notification", "count", "--username=alice"})["results"]["notification"][0]["unread"],
      206);
  // Ids are checked against the username: bob cannot mark alice's notice, which reads as not
  // found.
  EXPECT_EQ(run({"notification", "markRead", "--username=bob", "--id=" + id})["errors"]["key"],
            "notification_not_found");
  EXPECT_EQ(run({"notification", "markRead", "--username=alice",
                 "--id=" + id})["results"]["notification"][0]["changed"],
            1);
  // After the single markRead, 205 remain unread; the second markAllRead finds none.
  EXPECT_EQ(run({"notification", "markAllRead",
                 "--username=alice"})["results"]["notification"][0]["changed"],
            205);
  EXPECT_EQ(run({"notification", "markAllRead",
                 "--username=alice"})["results"]["notification"][0]["changed"],
            0);
  EXPECT_EQ(run({"notification", "delete", "--username=alice",
                 "--id=" + id})["results"]["notification"][0]["changed"],
            1);
  // Delete without an id is refused with id_required.
  EXPECT_EQ(run({"notification", "delete", "--username=alice"})["errors"]["key"], "id_required");
  // Read more than 30 days ago; listing bob's inbox then removes alice's rows too, so the purge is
  // not limited to the listing user.
  db().exec("UPDATE notifications SET read_at = NOW() - INTERVAL 31 DAY WHERE username = 'alice'");
  EXPECT_EQ(run({"notification", "list", "--username=bob"})["results"]["notification"].size(),
            200u);
  EXPECT_EQ(text("SELECT COUNT(*) FROM notifications WHERE username = 'alice'"), "0\n")
      << "read more than 30 days ago: dropped by the next list";
  // Port 1 makes any database connection fail, so seeing invalid_panel shows the panel value is
  // rejected before connecting.
  RunResult bad = quorix({"--output=json", "notification", "count", "--panel=owner"}, "",
                         {{"QUORIX_DB_PORT", "1"}});
  EXPECT_NE(bad.out.find("invalid_panel"), std::string::npos) << "checked before the database";
  EXPECT_EQ(run({"notification", "count"})["errors"]["key"], "username_required");
}

}  // namespace
}  // namespace quorix::testing
