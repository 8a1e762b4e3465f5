// The webhook commands that read and switch destinations.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "notify/notify.h"
#include "support/rig.h"
#include "support/run.h"

namespace quorix::testing {
namespace {

using nlohmann::json;

// The fixture seeds two webhooks. w1 "ops" has a decodable event_types array and an X-Token header
// whose value the tests require never to be printed; it was created an hour before w2. w2 "mail"
// has event_types that are not JSON and NULL url and header columns.
class Webhooks : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    // When the base fixture skipped (no database) or failed, migrating and seeding would only add
    // noise, so SetUp stops there.
    if (IsSkipped() || HasFatalFailure()) return;
    migrate();
    db().exec(
        "INSERT INTO webhooks (id, name, event_types, url, header1_key, header1_value,"
        " created_at) VALUES ('w1', 'ops', '[\"device_down\"]', 'https://h.example/x',"
        " 'X-Token', 's3cret-value', NOW() - INTERVAL 1 HOUR),"
        " ('w2', 'mail', 'not json', NULL, NULL, NULL, NOW())");
  }
  json run(std::vector<std::string> args) {
    args.insert(args.begin(), "--output=json");
    RunResult r = quorix(args);
    // The parse is lenient: output that is not JSON becomes a discarded value, so a broken command
    // fails an assertion instead of throwing.
    return json::parse(r.out, nullptr, false);
  }
  static std::string key(const json& j) {
    // A success envelope maps to "ok", an error envelope to its errors.key, and a missing key to
    // "?".
    return j.value("success", false) ? "ok" : j["errors"].value("key", "?");
  }
};

TEST_F(Webhooks, EventTypesAreTheFixedList) {
  json types = run({"webhook", "eventTypes"})["results"]["event_types"];
  ASSERT_EQ(types.size(), notify::allTypes().size());
  for (size_t i = 0; i < types.size(); i++) EXPECT_EQ(types[i]["name"], notify::allTypes()[i]);
  std::string text = quorix({"webhook", "eventTypes"}).out;
  // The text form starts with "[" and names each type followed by a space.
  EXPECT_EQ(text.front(), '[');
  EXPECT_NE(text.find(notify::allTypes()[0] + " "), std::string::npos) << text;
}

TEST_F(Webhooks, ListShowsNoHeaderValue) {
  RunResult r = quorix({"--output=json", "webhook", "list"});
  // The header value must appear nowhere in the raw output; only its key is listed.
  EXPECT_EQ(r.out.find("s3cret"), std::string::npos) << r.out;
  json list = json::parse(r.out)["results"]["webhook"];
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["name"], "ops");
  EXPECT_EQ(list[0]["event_types"], json::array({"device_down"}));
  EXPECT_EQ(list[0]["header1_key"], "X-Token");
  EXPECT_EQ(list[0]["email"], "");
  // NULL columns read as empty strings, and event_types that fail to decode read as null.
  EXPECT_EQ(list[1]["event_types"], nullptr) << "a text that does not decode";
  EXPECT_EQ(list[1]["url"], "");
  EXPECT_EQ(quorix({"webhook", "list"}).out.rfind("2 webhook(s); event types: [", 0), 0u);
}

TEST_F(Webhooks, EnableDisableDelete) {
  for (const char* action : {"enable", "disable", "delete"}) {
    EXPECT_EQ(key(run({"webhook", action, "--id=ghost"})), "webhook_not_found") << action;
    // With an unknown id or no id at all, each of the three actions gives the same not-found key.
    EXPECT_EQ(key(run({"webhook", action})), "webhook_not_found") << action;
  }
  EXPECT_EQ(quorix({"webhook", "disable", "--id=w1"}).out, "webhook \"ops\": disable\n");
  // The state column stores the action word itself.
  EXPECT_EQ(text("SELECT state FROM webhooks WHERE id = 'w1'"), "disable\n");
  EXPECT_EQ(key(run({"webhook", "enable", "--id=w1"})), "ok");
  EXPECT_EQ(key(run({"webhook", "enable", "--id=w1"})), "ok") << "enabling twice is no error";
  EXPECT_EQ(text("SELECT state FROM webhooks WHERE id = 'w1'"), "enable\n");
  // A queued delivery for w1 checks that delete takes the webhook's queue with it.
  db().exec(
      "INSERT INTO webhook_deliveries (id, webhook_id, channel, event_type, payload)"
      " VALUES ('d1', 'w1', 'http', 'device_down', '{}')");
  json deleted = run({"webhook", "delete", "--id=w1"});
  EXPECT_EQ(deleted["results"]["webhook"], json::parse(R"([{"id":"w1","name":"ops"}])"));
  EXPECT_EQ(text("SELECT COUNT(*) FROM webhook_deliveries"), "0\n") << "its queue goes with it";
  // Every successful call writes one audit row with an empty detail, the repeated enable included.
  // The ghost calls write none.
  EXPECT_EQ(text("SELECT action, target, detail FROM audit_log ORDER BY id"),
            "webhook.disable\tops\t\nwebhook.enable\tops\t\nwebhook.enable\tops\t\n"
            "webhook.delete\tops\t\n");
}

TEST_F(Webhooks, DeliveriesNewestFirstAtMostThirty) {
  // There are 35 deliveries, d0 the newest and each further one a minute older. The index is bound
  // three times, so only d0 gets the "boom" error and response code 500.
  for (int i = 0; i < 35; i++)
    db().exec(
        "INSERT INTO webhook_deliveries (id, webhook_id, channel, event_type, payload,"
        " created_at, last_error, response_code) VALUES (?, 'w1', 'http', 'device_down', '{}',"
        " NOW() - INTERVAL ? MINUTE, IF(? = 0, 'boom', NULL), IF(? = 0, 500, NULL))",
        {"d" + std::to_string(i), static_cast<long long>(i), static_cast<long long>(i),
         static_cast<long long>(i)});
  json list = run({"webhook", "deliveries", "--id=w1"})["results"]["deliveries"];
  // The list is capped at 30, so the five oldest, d30 to d34, are cut.
  ASSERT_EQ(list.size(), 30u);
  EXPECT_EQ(list[0]["id"], "d0");
  EXPECT_EQ(list[0]["last_error"], "boom");
  EXPECT_EQ(list[0]["response_code"], 500);
  EXPECT_EQ(list[1]["last_error"], "");
  // NULL last_error and response_code read as "" and 0.
  EXPECT_EQ(list[1]["response_code"], 0);
  EXPECT_EQ(list[29]["id"], "d29");
  // An unknown id is not an error here, just an empty list.
  EXPECT_EQ(quorix({"webhook", "deliveries", "--id=ghost"}).out, "0 delivery(ies)\n");
}

TEST_F(Webhooks, SmtpGetNeverShowsThePassword) {
  EXPECT_EQ(quorix({"smtp", "get"}).out, "no SMTP relay configured\n");
  // With no relay row, the JSON form gives an empty array rather than an error.
  EXPECT_EQ(run({"smtp", "get"})["results"]["smtp"], json::array());
  db().exec(
      "INSERT INTO smtp_settings (id, host, port, encryption, username, password, from_address)"
      " VALUES ('s', 'relay.test', 587, 'starttls', 'alerts', 'pa55-word', 'panel@example.net')");
  RunResult r = quorix({"--output=json", "smtp", "get"});
  // The password itself never appears in the output; has_password only reports whether one is
  // stored.
  EXPECT_EQ(r.out.find("pa55-word"), std::string::npos) << r.out;
  EXPECT_EQ(
      json::parse(r.out)["results"]["smtp"],
      json::parse(R"([{"encryption":"starttls","from_address":"panel@example.net",)"
                  R"("has_password":true,"host":"relay.test","port":587,"username":"alerts"}])"));
  db().exec("UPDATE smtp_settings SET username = NULL, password = NULL");
  json relay = run({"smtp", "get"})["results"]["smtp"][0];
  EXPECT_EQ(relay["has_password"], false);
  EXPECT_EQ(relay["username"], "");
  // A relay without a username still prints its heading line alone.
  EXPECT_EQ(quorix({"smtp", "get"}).out, "SMTP relay\n");
}

}  // namespace
}  // namespace quorix::testing
