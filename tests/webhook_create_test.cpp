// Creating and changing destinations: what is stored, what is refused, and
// that header values are kept sealed and never shown.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/secret/seal.h"
#include "notify/notify.h"
#include "support/rig.h"
#include "support/run.h"

namespace quorix::testing {
namespace {

using nlohmann::json;

// Tests the `webhook create` and `webhook update` commands by running the program against a
// migrated database and then reading the rows it left. SetUp seeds a row named and identified as
// 'taken' so that duplicate names can be refused. run() keeps the whole result of the last command
// in last_, so a case can check the exit status and raw output as well as the parsed JSON.
// header() reads a header value column, requires it to be sealed and opens it under the
// "webhook.header" context. everything() snapshots the webhooks and audit_log tables so a refused
// command can be shown to have changed neither.
class WebhookCreate : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    // A skipped or already failed base setup returns here, before any migration or insert touches
    // the database.
    if (IsSkipped() || HasFatalFailure()) return;
    migrate();
    // This row has a URL only and no e-mail address, so `--url=` on it leaves no channel at all;
    // the update test relies on that.
    db().exec(
        "INSERT INTO webhooks (id, name, event_types, url) VALUES"
        " ('taken', 'taken', '[\"device_down\"]', 'https://taken.example/')");
  }
  // Every command gets --output=json as its first argument, and parsing runs with exceptions off
  // so that output which is not JSON does not throw here.
  json run(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), "--output=json");
    last_ = quorix(args, input);
    return json::parse(last_.out, nullptr, false);
  }
  // Failures become "key: msg", for example "name_required: --name is required (100 characters at
  // most)", with "?" for a missing part, so one string comparison checks both the key and the
  // message.
  static std::string outcome(const json& j) {
    if (j.value("success", false)) return "ok";
    return j["errors"].value("key", "?") + ": " + j["errors"].value("msg", "?");
  }
  // Gives "no row" when no webhook has this name and "NULL" for an SQL NULL, so a NULL column and
  // the literal text NULL read the same; header() depends on that.
  std::string column(const std::string& name, const std::string& col) {
    auto r = db().query("SELECT " + col + " FROM webhooks WHERE name = ?", {name});
    return r.rows.empty() ? "no row" : r.rows[0][0].value_or("NULL");
  }
  // A cleared value comes back as "NULL". Any other value must carry the sealed form before it is
  // unsealed, so a value stored in clear fails the check.
  std::string header(const std::string& name, int n) {
    std::string stored = column(name, "header" + std::to_string(n) + "_value");
    if (stored == "NULL") return stored;
    EXPECT_TRUE(secret::isSealed(stored)) << stored;
    return secret::unseal("webhook.header", stored);
  }
  // Both tables are dumped in full and joined, so a stray row or changed column in either one
  // makes the before and after strings differ.
  std::string everything() {
    return text("SELECT * FROM webhooks ORDER BY id") + text("SELECT * FROM audit_log");
  }
  // The result of the most recent run(), read by the cases for the exit status and the raw output.
  RunResult last_;
};

// Joins notify::allTypes() in the order returned, for example types a and b give "a, b". This is
// compared with the "(known: ...)" suffix of the program's messages, so the order matters.
std::string known() {
  std::string out;
  for (const std::string& t : notify::allTypes()) out += (out.empty() ? "" : ", ") + t;
  return out;
}

TEST_F(WebhookCreate, StoresTheDestinationWithItsHeaderValuesSealed) {
  // " quota_near,quota_near," is trimmed, deduplicated and has its empty last entry dropped,
  // leaving ["quota_near"]. The stdin lines show that a trailing CR is stripped and that outer
  // spaces are trimmed while inner ones stay.
  json j = run({"webhook", "create", "--name=ops", "--eventTypes= quota_near,quota_near,",
                "--url=https://hook.example/x", "--header1Key=x-token", "--header2Key=X-Other",
                "--headers-stdin"},
               "tok-1\r\n  tok 2  \n");
  ASSERT_EQ(outcome(j), "ok") << last_.out;
  json item = j["results"]["webhook"][0];
  EXPECT_EQ(item["name"], "ops");
  // The id in the JSON reply is the one stored for the row.
  EXPECT_EQ(column("ops", "id"), item["id"]);
  // Without --httpMethod the method is POST, a new destination starts enabled, and the header
  // names keep the case they were given in.
  EXPECT_EQ(text("SELECT event_types, IFNULL(email, 'NULL'), url, http_method, header1_key,"
                 " header2_key, state FROM webhooks WHERE name = 'ops'"),
            "[\"quota_near\"]\tNULL\thttps://hook.example/x\tPOST\tx-token\tX-Other\tenable\n");
  EXPECT_EQ(header("ops", 1), "tok-1");
  EXPECT_EQ(header("ops", 2), "tok 2");
  // The detail column is empty, so neither the header values nor the header names reach the audit
  // log.
  EXPECT_EQ(text("SELECT action, target, detail FROM audit_log"), "webhook.create\tops\t\n");

  // An e-mail destination is checked for the method too; a name of 100 bytes fits.
  EXPECT_EQ(quorix({"webhook", "create", std::string("--name=") + std::string(100, 'n'),
                    "--eventTypes=wireguard_down", "--email=ops@example.net", "--httpMethod=GET"})
                .out,
            "webhook created\n");
  // CONCAT_WS would skip NULL arguments, so IFNULL puts '-' where a value is missing and the
  // comparison shows that no URL and no header value were stored.
  EXPECT_EQ(column(std::string(100, 'n'),
                   "CONCAT_WS('/', email, IFNULL(url, '-'), http_method,"
                   " IFNULL(header1_value, '-'))"),
            "ops@example.net/-/GET/-");
}

// Each case must fail with exit status 1. Afterwards both tables must equal the snapshot,
// including the duplicate name case, which runs last.
TEST_F(WebhookCreate, BadInputIsRefusedAndChangesNothing) {
  const std::string base = "--eventTypes=wireguard_down";
  const std::string channel = "invalid_channel: ";
  const std::string badAddress = channel + "this address cannot be called from the panel";
  const std::string badUrl =
      channel + "the URL must be http:// or https:// with a host and no credentials";
  const std::string blank = channel + "the URL cannot contain spaces or control characters";
  struct Case {
    std::vector<std::string> args;
    std::string input, want;
  } cases[] = {
      {{"--url=https://h.example/"},
       "",
       "name_required: --name is required (100 characters at most)"},
      {{"--name=" + std::string(101, 'n'), base, "--url=https://h.example/"},
       "",
       "name_required: --name is required (100 characters at most)"},
      {{"--name=a", "--eventTypes=wireguard_down,nope", "--url=https://h.example/"},
       "",
       "invalid_event_types: unknown event type \"nope\" (known: " + known() + ")"},
      {{"--name=a", "--eventTypes= , ,", "--url=https://h.example/"},
       "",
       "invalid_event_types: at least one event type is required (known: " + known() + ")"},
      {{"--name=a", base}, "", channel + "give an e-mail address and/or a URL"},
      {{"--name=a", base, "--email=Ops <a@b.c>"}, "", channel + "invalid e-mail address"},
      {{"--name=a", base, "--url=ftp://h.example/"}, "", badUrl},
      {{"--name=a", base, "--url=https://u:p@h.example/"}, "", badUrl},
      {{"--name=a", base, "--url=https:///x"}, "", badUrl},
      {{"--name=a", base, "--url=https://h.example/" + std::string(2000, 'x')},
       "",
       channel + "the URL is too long"},
      // Every attempt would fail: libcurl refuses such a URL.
      {{"--name=a", base, "--url=http://host:8081/a b"}, "", blank},
      {{"--name=a", base, "--url=http://host:8081/?q=a b"}, "", blank},
      {{"--name=a", base, "--url=http://host:8081/a\tb"}, "", blank},
      {{"--name=a", base, "--url=http://host:99999/"},
       "",
       channel +
           "the URL cannot be sent: Port number was not a decimal number between 0 and 65535"},
      {{"--name=a", base, "--url=http://a<b/"},
       "",
       channel + "the URL cannot be sent: Bad hostname"},
      {{"--name=a", base, "--url=http://127.0.0.1/"}, "", badAddress},
      {{"--name=a", base, "--url=http://[::1]/"}, "", badAddress},
      {{"--name=a", base, "--url=http://[::ffff:127.0.0.1]/"}, "", badAddress},
      {{"--name=a", base, "--url=http://169.254.169.254/"}, "", badAddress},
      {{"--name=a", base, "--url=http://10.8.0.5/"}, "", badAddress},
      {{"--name=a", base, "--url=http://224.0.0.1/"}, "", badAddress},
      {{"--name=a", base, "--url=https://h.example/", "--httpMethod=get"},
       "",
       channel + "the method must be GET or POST"},
      {{"--name=a", base, "--email=a@b.c", "--httpMethod="},
       "",
       channel + "the method must be GET or POST"},
      {{"--name=a", base, "--url=https://h.example/", "--header1Key=Content-Type"},
       "",
       channel + "invalid header name"},
      {{"--name=a", base, "--url=https://h.example/", "--header2Key=host"},
       "",
       channel + "invalid header name"},
      {{"--name=a", base, "--url=https://h.example/", "--header1Key=X Bad"},
       "",
       channel + "invalid header name"},
      {{"--name=a", base, "--url=https://h.example/", "--header1Key=" + std::string(101, 'x')},
       "",
       channel + "invalid header name"},
      {{"--name=a", base, "--url=https://h.example/", "--header1Key=X-A", "--headers-stdin"},
       "a\rb\n",
       channel + "invalid header value"},
      {{"--name=a", base, "--url=https://h.example/", "--header2Key=X-A", "--headers-stdin"},
       std::string("\na\0b\n", 5),
       channel + "invalid header value"},
      {{"--name=a", base, "--url=https://h.example/", "--header1Key=X-A", "--headers-stdin"},
       std::string(1001, 'v') + "\n",
       channel + "invalid header value"},
      {{"--name=a", base, "--url=https://h.example/", "--header1Key=X-A", "--headers-stdin"},
       "one\ntwo\n",
       channel + "a header value without a header name"},
      {{"--name=taken", base, "--url=https://h.example/"},
       "",
       "webhook_already_exists: a webhook with this name already exists"},
  };
  // Taken after SetUp's insert, so the seeded 'taken' row is part of the baseline.
  std::string before = everything();
  for (const Case& c : cases) {
    std::vector<std::string> args = {"webhook", "create"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The last argument labels a failure, because it is usually the one that differs between
    // cases.
    EXPECT_EQ(outcome(run(args, c.input)), c.want) << c.args.back();
    EXPECT_EQ(last_.status, 1);
  }
  EXPECT_EQ(everything(), before);
}

// The webhook is disabled before the updates, so the state column shows that update leaves the
// state alone.
TEST_F(WebhookCreate, UpdateChangesOnlyTheFlagsGiven) {
  json made = run({"webhook", "create", "--name=ops", "--eventTypes=wireguard_down",
                   "--email=ops@example.net", "--url=https://hook.example/x", "--httpMethod=GET",
                   "--header1Key=X-Token", "--headers-stdin"},
                  "tok-1\n");
  ASSERT_EQ(outcome(made), "ok");
  std::string id = made["results"]["webhook"][0]["id"];
  // The result is not checked here; the expected fields below show state 'disable'.
  run({"webhook", "disable", "--id=" + id});
  // This queued delivery for the webhook is counted after the updates to show that changing a
  // destination does not empty its queue.
  db().exec(
      "INSERT INTO webhook_deliveries (id, webhook_id, channel, event_type, payload)"
      " VALUES ('d', ?, 'http', 'device_down', '{}')",
      {id});
  auto fields = [&] {
    return text(
        "SELECT name, event_types, IFNULL(email, 'NULL'), IFNULL(url, 'NULL'),"
        " http_method, IFNULL(header1_key, 'NULL'), IFNULL(header2_key, 'NULL'), state"
        " FROM webhooks WHERE id = '" +
        id + "'");
  };

  // With only --name given, every other column keeps its value, and header2_key stays NULL.
  EXPECT_EQ(quorix({"webhook", "update", "--id=" + id, "--name=ops2"}).out, "webhook updated\n");
  EXPECT_EQ(
      fields(),
      "ops2\t[\"wireguard_down\"]\tops@example.net\thttps://hook.example/x\tGET\tX-Token\tNULL"
      "\tdisable\n");
  EXPECT_EQ(header("ops2", 1), "tok-1") << "a value not replaced is kept";

  // `--url=` removes the URL, which is allowed because an e-mail address remains. On stdin the
  // empty first line clears value 1 and the second line sets value 2. headers_cleared is false
  // because new values were given.
  json j =
      run({"webhook", "update", "--id=" + id, "--url=", "--eventTypes=quota_near,wireguard_down",
           "--header2Key=X-Two", "--headers-stdin"},
          "\nnew-2\n");
  EXPECT_EQ(outcome(j), "ok");
  EXPECT_EQ(j["results"]["webhook"],
            json::parse("[{\"id\":\"" + id + "\",\"headers_cleared\":false}]"));
  EXPECT_EQ(fields(),
            "ops2\t[\"quota_near\",\"wireguard_down\"]\tops@example.net\tNULL\tGET\tX-Token\tX-Two"
            "\tdisable\n");
  EXPECT_EQ(header("ops2", 1), "NULL") << "an empty line clears its value";
  EXPECT_EQ(header("ops2", 2), "new-2");
  EXPECT_EQ(text("SELECT COUNT(*) FROM webhook_deliveries"), "1\n") << "the queue is kept";

  // Every refusal below is checked against this snapshot, so none of them may write a row or an
  // audit entry.
  std::string before = everything();
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } refused[] = {
      {{}, "id_required: --id is required"},
      {{"--id=ghost", "--name=x"}, "webhook_not_found: no webhook with this id"},
      {{"--id=" + id, "--name="}, "name_required: --name cannot be empty (100 characters at most)"},
      {{"--id=" + id, "--eventTypes=,"},
       "invalid_event_types: at least one event type is required (known: " + known() + ")"},
      {{"--id=" + id, "--email="}, "invalid_channel: give an e-mail address and/or a URL"},
      {{"--id=" + id, "--httpMethod=post"}, "invalid_channel: the method must be GET or POST"},
      {{"--id=" + id, "--header2Key="}, "invalid_channel: a header value without a header name"},
      {{"--id=" + id, "--name=taken"},
       "webhook_already_exists: a webhook with this name already exists"},
      {{"--id=" + id, "--url=http://host:8081/a b"},
       "invalid_channel: the URL cannot contain spaces or control characters"},
  };
  for (const Case& c : refused) {
    std::vector<std::string> args = {"webhook", "update"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The case with no arguments has nothing to label, so it gets an empty string.
    EXPECT_EQ(outcome(run(args)), c.want) << (c.args.empty() ? "" : c.args.back());
  }
  EXPECT_EQ(everything(), before);

  // --url= on a destination with a URL only.
  EXPECT_EQ(outcome(run({"webhook", "update", "--id=taken", "--url="})),
            "invalid_channel: give an e-mail address and/or a URL");
  // Only the successful calls are audited: the create, the disable, the rename and the URL change.
  // The target is the name at that time, ops then ops2, and the refusals, including the --id=taken
  // one, add nothing.
  EXPECT_EQ(text("SELECT action, target FROM audit_log ORDER BY id"),
            "webhook.create\tops\nwebhook.disable\tops\nwebhook.update\tops2\n"
            "webhook.update\tops2\n");
}

// The header values are the tokens of the destination they were given for:
// a new URL or e-mail address without --headers-stdin removes both, and says
// so; anything else keeps them.
TEST_F(WebhookCreate, ANewDestinationDropsTheStoredHeaderValues) {
  // The destination starts with both an e-mail address and a URL, so `--url=` in the last case
  // leaves a valid channel whose destination has still changed.
  json made = run({"webhook", "create", "--name=ops", "--eventTypes=wireguard_down",
                   "--email=ops@example.net", "--url=https://hook.example/x",
                   "--header1Key=X-Token", "--header2Key=X-Other", "--headers-stdin"},
                  "tok-1\ntok-2\n");
  ASSERT_EQ(outcome(made), "ok");
  std::string id = made["results"]["webhook"][0]["id"];
  // A reply without the field counts as not cleared.
  auto cleared = [&](const json& j) {
    return j["results"]["webhook"][0].value("headers_cleared", false);
  };
  // Both values are stored again before each case so that every case starts from tok-1 and tok-2.
  // An ASSERT failure here only leaves the lambda, not the test.
  auto setBoth = [&] {
    ASSERT_EQ(
        outcome(run({"webhook", "update", "--id=" + id, "--headers-stdin"}, "tok-1\ntok-2\n")),
        "ok");
  };
  struct Case {
    std::vector<std::string> flags;
    bool cleared;
  } cases[] = {
      {{"--url=https://hook.example/x"}, false},  // the same URL again
      {{"--email=ops@example.net", "--name=ops"}, false},
      {{"--httpMethod=GET", "--eventTypes=quota_near"}, false},
      {{"--header1Key=X-Renamed"}, false},
      {{"--url=https://attacker.example/x"}, true},
      {{"--url=https://hook.example/y"}, true},
      {{"--email=other@example.net"}, true},
      {{"--url="}, true},
  };
  for (const Case& c : cases) {
    // Without this reset, a case that clears the values would make the next case's "kept" check
    // read NULL.
    setBoth();
    std::vector<std::string> args = {"webhook", "update", "--id=" + id};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    json j = run(args);
    ASSERT_EQ(outcome(j), "ok") << c.flags[0];
    EXPECT_EQ(cleared(j), c.cleared) << c.flags[0];
    EXPECT_EQ(header("ops", 1), c.cleared ? "NULL" : "tok-1") << c.flags[0];
    EXPECT_EQ(header("ops", 2), c.cleared ? "NULL" : "tok-2") << c.flags[0];
    EXPECT_NE(column("ops", "header2_key"), "NULL") << "the names stay";
  }
  // The first URL change below removes stored values and says so. The second finds nothing left
  // and prints only the plain message.
  setBoth();
  EXPECT_EQ(quorix({"webhook", "update", "--id=" + id, "--url=https://new.example/"}).out,
            "webhook updated; the stored header values were removed because the destination "
            "changed (give them again with --headers-stdin)\n");
  EXPECT_EQ(quorix({"webhook", "update", "--id=" + id, "--url=https://new2.example/"}).out,
            "webhook updated\n")
      << "nothing left to remove";
  // The second stdin line is empty, so only value 1 is set here.
  json given =
      run({"webhook", "update", "--id=" + id, "--url=https://new3.example/", "--headers-stdin"},
          "tok-3\n\n");
  EXPECT_FALSE(cleared(given));
  EXPECT_EQ(header("ops", 1), "tok-3") << "new values for the new destination";
}

// A database restored on another server holds header values sealed under
// the old key: sending says so, and --headers-stdin sets them again.
TEST_F(WebhookCreate, ValuesSealedUnderAnotherKeySaySoUntilSetAgain) {
  ASSERT_EQ(outcome(run({"webhook", "create", "--name=ops", "--eventTypes=wireguard_down",
                         "--url=https://hook.example/x", "--header1Key=X-Token", "--headers-stdin"},
                        "tok-1\n")),
            "ok");
  std::string id = column("ops", "id");
  // With the key file gone, the stored tok-1 can no longer be opened. The rename is refused with a
  // message that starts with the key path.
  std::remove(secret::kSealKeyPath);
  std::string rename = outcome(run({"webhook", "update", "--id=" + id, "--name=ops2"}));
  EXPECT_EQ(rename.rfind("unseal_failed: the key file /quorix/config/secret.key is missing", 0), 0u)
      << rename;
  // The same rename succeeds once --headers-stdin supplies a value, because then the old value
  // does not have to be opened; it reads back below as tok-2.
  EXPECT_EQ(outcome(run({"webhook", "update", "--id=" + id, "--name=ops2", "--headers-stdin"},
                        "tok-2\n")),
            "ok");
  EXPECT_EQ(header("ops2", 1), "tok-2");
}

}  // namespace
}  // namespace quorix::testing
