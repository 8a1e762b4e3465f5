// The delivery queue: one run sends what is due, records each outcome and
// schedules the retries, against the receiver and the relay in lan.
#include <gtest/gtest.h>

#include <map>

#include "core/file.h"
#include "support/peers.h"
#include "support/rig.h"
#include "support/run.h"
#include "webhook/webhook.h"

namespace quorix::testing {
namespace {

using nlohmann::json;

// Fixture for the delivery queue: each test starts from a migrated schema and fills webhooks and
// webhook_deliveries directly through the helpers below.
class Deliver : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    // A skipped or already failed base setup has no usable database, so migrating is not
    // attempted.
    if (IsSkipped() || HasFatalFailure()) return;
    migrate();
  }
  // Every hook matches all event types ('*'); an empty URL or e-mail is stored as SQL NULL rather
  // than an empty string, which is how the "gone" and mail-only hooks are built.
  void hook(const std::string& id, const std::string& url, const std::string& email = "",
            const std::string& state = "enable") {
    db().exec(
        "INSERT INTO webhooks (id, name, event_types, url, email, state) VALUES (?, ?, '*', ?, ?, "
        "?)",
        {id, id, url.empty() ? store::Param(nullptr) : store::Param(url),
         email.empty() ? store::Param(nullptr) : store::Param(email), state});
  }
  // ageSeconds backdates created_at, so rows can be given distinct ages; 31 * 86400 makes a row 31
  // days old.
  void queue(const std::string& id, const std::string& webhook, const std::string& channel,
             int ageSeconds = 0) {
    json payload = {{"event", "device_down"}, {"params", {{"name", "laptop"}}}};
    db().exec(
        "INSERT INTO webhook_deliveries (id, webhook_id, channel, event_type, payload, created_at)"
        " VALUES (?, ?, ?, 'device_down', ?, NOW() - INTERVAL ? SECOND)",
        {id, webhook, channel, payload.dump(), static_cast<long long>(ageSeconds)});
  }
  // Returns status, attempts, response code and last error as one tab-separated line ending in a
  // newline, with NULLs written as 'null', so a whole row is compared in one string.
  std::string row(const std::string& id) {
    return text(
        "SELECT status, attempts, IFNULL(response_code, 'null'), IFNULL(last_error, 'null')"
        " FROM webhook_deliveries WHERE id = '" +
        id + "'");
  }
  // Formats a run's result as "delivered/failed", e.g. "1/0".
  std::string counts(const webhook::Counts& c) {
    return std::to_string(c.delivered) + "/" + std::to_string(c.failed);
  }
};

TEST_F(Deliver, OutcomesAreRecordedAndADisabledDestinationStillGetsItsQueue) {
  Peer receiver = Peer::webhook(8096);
  hook("ok", "http://10.99.1.2:8096/status/204", "", "disable");
  hook("bad", "http://10.99.1.2:8096/status/500");
  hook("gone", "");
  queue("d1", "ok", "http", 30);
  queue("d2", "bad", "http", 20);
  queue("d3", "gone", "http", 10);
  // Only d1 counts: d2 and d3 failed once but stay pending, and the failed count only takes
  // deliveries given up on for good.
  EXPECT_EQ(counts(webhook::deliverPending(db())), "1/0");
  EXPECT_EQ(row("d1"), "delivered\t1\t204\tnull\n");
  EXPECT_EQ(row("d2"), "pending\t1\t500\tunexpected status 500\n");
  EXPECT_EQ(row("d3"),
            "pending\t1\tnull\tthe URL must be http:// or https:// with a host and no "
            "credentials\n");
  // The receiver saw d1 and d2; d3 was refused before any request because its hook has no URL.
  EXPECT_EQ(receiver.records().size(), 2u);
}

TEST_F(Deliver, RetriesWaitLongerEachTimeAndTheSixthFailureIsFinal) {
  hook("bad", "http://2130706433:9/");  // 127.0.0.1, refused by the guard
  queue("d", "bad", "http");
  // Wait in seconds before the next try after failures one to five: 1 min, 5 min, 30 min, 2 h, 6
  // h.
  const char* waits[] = {"60", "300", "1800", "7200", "21600"};
  for (int run = 0; run < 6; run++) {
    // Makes the row due at once so each loop pass is another attempt without waiting out the
    // backoff.
    db().exec("UPDATE webhook_deliveries SET next_attempt_at = NOW()");
    webhook::Counts c = webhook::deliverPending(db());
    // Runs 0 to 4 leave the row pending; run 5 is the sixth attempt and the only one counted as
    // failed.
    EXPECT_EQ(counts(c), run < 5 ? "0/0" : "0/1") << run;
    if (run < 5) {
      EXPECT_EQ(
          text("SELECT TIMESTAMPDIFF(SECOND, NOW(), next_attempt_at) FROM webhook_deliveries"),
          std::string(waits[run]) + "\n")
          << run;
    }
  }
  EXPECT_EQ(row("d"),
            "failed\t6\tnull\trequest failed: connections to 127.0.0.1 are not allowed\n");
  EXPECT_EQ(counts(webhook::deliverPending(db())), "0/0") << "a failed delivery stays failed";
}

TEST_F(Deliver, AnotherRunHoldingTheLockLeavesTheQueueToIt) {
  hook("h", "http://127.0.0.1:9/");
  queue("d", "h", "http");
  // A second connection holds the run's named lock with a zero timeout, so deliverPending finds it
  // taken.
  store::Db other = store::open();
  ASSERT_TRUE(store::tryNamedLock(other, "quorix-webhook-deliver", 0));
  EXPECT_EQ(counts(webhook::deliverPending(db())), "0/0");
  // Untouched: zero attempts and no error, so a skipped run records nothing on the row.
  EXPECT_EQ(row("d"), "pending\t0\tnull\tnull\n");
}

TEST_F(Deliver, OldFinishedDeliveriesAreDeleted) {
  hook("h", "http://127.0.0.1:9/");
  // 31 days against 29 days brackets the age at which finished rows are removed.
  queue("old", "h", "http", 31 * 86400);
  queue("young", "h", "http", 29 * 86400);
  queue("waiting", "h", "http", 31 * 86400);
  db().exec("UPDATE webhook_deliveries SET status = 'delivered' WHERE id IN ('old', 'young')");
  // "waiting" is as old as "old" but still pending, so only finished rows are deleted.
  db().exec(
      "UPDATE webhook_deliveries SET next_attempt_at = NOW() + INTERVAL 1 HOUR"
      " WHERE id = 'waiting'");
  webhook::deliverPending(db());
  EXPECT_EQ(text("SELECT id FROM webhook_deliveries ORDER BY id"), "waiting\nyoung\n");
}

// An error whose 500th byte is inside a character, or that is no UTF-8 at
// all, must still be stored: else the update fails and the queue stalls.
TEST_F(Deliver, ErrorsAreStoredCutAtACharacter) {
  hook("h", "http://10.99.1.2:9/");
  queue("split", "h", "http", 30);
  queue("raw", "h", "http", 20);
  queue("next", "h", "http", 10);
  // Stands in for the real sender: an Outcome with code 0 and an error text is a failed try, code
  // 200 with no error a success.
  auto tryOne = [](store::Db&, const webhook::Delivery& d) {
    if (d.id == "split") return webhook::Outcome{0, std::string(499, 'a') + "\xc3\xa9 tail"};
    if (d.id == "raw") return webhook::Outcome{0, "550 bad \xff\xfe byte"};
    return webhook::Outcome{200, ""};
  };
  EXPECT_EQ(counts(webhook::deliverPending(db(), tryOne)), "1/0");
  // The incomplete character and everything after it are dropped, leaving the 499 leading bytes.
  EXPECT_EQ(text("SELECT last_error FROM webhook_deliveries WHERE id = 'split'"),
            std::string(499, 'a') + "\n");
  // The bytes that are not valid text come back replaced while the rest of the message is kept.
  EXPECT_EQ(text("SELECT last_error FROM webhook_deliveries WHERE id = 'raw'"),
            "550 bad \xef\xbf\xbd\xef\xbf\xbd byte\n");
  // The third row still gets delivered, showing the two odd errors did not stop the run.
  EXPECT_EQ(row("next"), "delivered\t1\t200\tnull\n");
}

TEST_F(Deliver, TheCommandPrintsTheCountsAndFailsOnlyForTheQueue) {
  Peer receiver = Peer::webhook(8098);
  hook("h", "http://10.99.1.2:8098/status/204");
  queue("d", "h", "http");
  store::Db other = store::open();
  ASSERT_TRUE(store::tryNamedLock(other, "quorix-webhook-deliver", 0));
  // With the lock held elsewhere the command still prints its counts, both zero.
  EXPECT_EQ(quorix({"webhook", "deliverPending"}).out, "0 delivered, 0 failed for good\n");
  store::releaseNamedLock(other, "quorix-webhook-deliver");
  RunResult r = quorix({"--output=json", "webhook", "deliverPending"});
  EXPECT_EQ(r.status, 0) << r.out;
  // In JSON the counts sit under results.webhook as a one-element array.
  EXPECT_EQ(json::parse(r.out)["results"]["webhook"],
            json::parse(R"([{"delivered":1,"failed":0}])"));
  // Hiding the queue table makes the run itself fail, which is the one case that gives status 1;
  // it is renamed back afterwards.
  db().exec("RENAME TABLE webhook_deliveries TO wd_away");
  r = quorix({"--output=json", "webhook", "deliverPending"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(json::parse(r.out)["errors"]["key"], "deliver_failed") << r.out;
  db().exec("RENAME TABLE wd_away TO webhook_deliveries");
}

// A relay's refusal is longer than the column and need not be cut at a
// character: stored whole up to its limit, and the queue goes on.
TEST_F(Deliver, ALongRefusalIsStoredAndTheNextDeliveryStillGoes) {
  // The CA is trusted inside this test process so the program can talk TLS to the relay it signs.
  TestCa ca;
  ca.trustInThisProcess();
  Peer relay = Peer::smtp("plain", 2537, ca);
  Peer receiver = Peer::webhook(8097);
  // A relay with encryption 'none' at the port the plain relay peer listens on.
  db().exec(
      "INSERT INTO smtp_settings (id, host, port, encryption, from_address)"
      " VALUES ('s', 'relay.test', 2537, 'none', 'panel@example.net')");
  hook("mail", "", "nobody@example.net");
  hook("web", "http://10.99.1.2:8097/status/204");
  queue("m", "mail", "email", 20);
  queue("w", "web", "http", 10);
  // The mail to nobody@ is refused but stays pending, so only the webhook counts.
  EXPECT_EQ(counts(webhook::deliverPending(db())), "1/0");
  std::string stored = text("SELECT last_error FROM webhook_deliveries WHERE id = 'm'");
  EXPECT_EQ(stored.rfind("550 5.1.1 Destinataire refus\xc3\xa9", 0), 0u) << stored;
  // 501 is the 500-byte column plus the newline text() appends; more than 450 shows the refusal
  // was not cut far short.
  EXPECT_LE(stored.size(), 501u);
  EXPECT_GT(stored.size(), 450u);
  EXPECT_EQ(row("w"), "delivered\t1\t204\tnull\n");
  // And an e-mail to a good address goes through the same relay.
  hook("mail2", "", "ops@example.net");
  queue("m2", "mail2", "email");
  EXPECT_EQ(counts(webhook::deliverPending(db())), "1/0");
  // An e-mail delivery has no HTTP status, so response_code stays NULL.
  EXPECT_EQ(row("m2"), "delivered\t1\tnull\tnull\n");
}

// What the commands store sealed reaches the peers in the clear, and nothing
// a command prints or records shows it.
TEST_F(Deliver, SecretsSetByTheCommandsReachThePeersAndNothingShowsThem) {
  TestCa ca;
  ca.trustInThisProcess();
  Peer relay = Peer::smtp("starttls", 2538, ca);
  Peer receiver = Peer::webhook(8090);
  const std::string password = "relay-pass", token = "tok-Zq81-secret";
  std::string shown;
  // Runs each command twice, as text and with --output=json, and gathers stdout and stderr of both
  // into shown for the leak checks at the end.
  auto cmd = [&](std::vector<std::string> args, const std::string& input = "") {
    RunResult r = quorix(args, input);
    args.insert(args.begin(), "--output=json");
    RunResult j = quorix(args, input);
    shown += r.out + r.err + j.out + j.err;
    return r;
  };
  ASSERT_EQ(cmd({"smtp", "set", "--host=relay.test", "--port=2538", "--username=relay-user",
                 "--fromAddress=panel@example.net", "--password-stdin"},
                password + "\n")
                .status,
            0);
  // Header values come from stdin one per line in key order: the token for the first key, an empty
  // line for X-Empty.
  ASSERT_EQ(cmd({"webhook", "create", "--name=web", "--eventTypes=wireguard_down",
                 "--url=http://10.99.1.2:8090/in", "--header1Key=x-token", "--header2Key=X-Empty",
                 "--headers-stdin"},
                token + "\n\n")
                .status,
            0);
  ASSERT_EQ(cmd({"webhook", "create", "--name=mail", "--eventTypes=wireguard_down",
                 "--email=ops@example.net"})
                .status,
            0);
  for (const char* name : {"web", "mail"}) {
    auto id = db().query("SELECT id FROM webhooks WHERE name = ?", {name}).rows[0][0].value();
    // The web hook's delivery goes out over http, the mail hook's over email.
    queue(std::string("d-") + name, id, name == std::string("web") ? "http" : "email");
  }
  EXPECT_EQ(quorix({"webhook", "deliverPending"}).out, "2 delivered, 0 failed for good\n");

  auto requests = receiver.records();
  ASSERT_EQ(requests.size(), 1u);
  std::map<std::string, std::vector<std::string>> headers;
  // Collects every value per header name; the key given as x-token arrives as X-Token, and each
  // header must appear exactly once.
  for (const auto& h : requests[0]["headers"]) headers[h[0].get<std::string>()].push_back(h[1]);
  EXPECT_EQ(headers["X-Token"], std::vector<std::string>{token});
  EXPECT_EQ(headers["X-Empty"], std::vector<std::string>{""});
  int mails = 0;
  // A "data" event means the relay accepted a message, and its user field shows which login was
  // used for it.
  for (const json& r : relay.records())
    if (r.value("event", "") == "data") {
      mails++;
      EXPECT_EQ(r["user"], "relay-user") << "the relay took the login";
    }
  EXPECT_EQ(mails, 1) << relay.errors();

  // Refusals, lists and the audit trail around the same secrets.
  std::string id = db().query("SELECT id FROM webhooks WHERE name = 'web'").rows[0][0].value();
  // A carriage return inside the value is refused, which yields the "invalid header value" text
  // checked below.
  cmd({"webhook", "update", "--id=" + id, "--headers-stdin"}, token + "\rx\n");
  cmd({"webhook", "update", "--id=" + id, "--header1Key=", "--headers-stdin"}, token + "\n");
  // 500 extra bytes push the password past its limit, giving "the password is too long".
  cmd({"smtp", "set", "--host=relay.test", "--fromAddress=panel@example.net", "--password-stdin"},
      password + std::string(500, 'x') + "\n");
  cmd({"webhook", "list"});
  cmd({"webhook", "deliveries", "--id=" + id});
  cmd({"smtp", "get"});
  cmd({"audit", "list"});
  EXPECT_NE(shown.find("invalid header value"), std::string::npos);
  EXPECT_NE(shown.find("the password is too long"), std::string::npos);
  // Dumps every table that could hold a secret; neither the token nor the password may appear in
  // them in the clear.
  std::string stored = text("SELECT * FROM webhooks") + text("SELECT * FROM smtp_settings") +
                       text("SELECT * FROM audit_log") + text("SELECT * FROM webhook_deliveries");
  for (const std::string& secret : {token, password}) {
    EXPECT_EQ(shown.find(secret), std::string::npos) << secret << " shown:\n" << shown;
    EXPECT_EQ(stored.find(secret), std::string::npos) << secret << " stored:\n" << stored;
  }
}

// A stored secret stays with the server it was given for: the relay moved
// to another port, or the webhook to another URL, without a new secret, and
// the next delivery takes nothing of the old one there. Both far ends would
// take the old secret: the relays share one login, the receivers log every
// header.
TEST_F(Deliver, ASecretDoesNotFollowANewDestination) {
  TestCa ca;
  ca.trustInThisProcess();
  Peer oldRelay = Peer::smtp("starttls", 2545, ca);
  Peer newRelay = Peer::smtp("starttls", 2546, ca);
  Peer oldHook = Peer::webhook(8110);
  Peer newHook = Peer::webhook(8111);
  const std::string password = "relay-pass", token = "tok-Zq81-secret";
  const std::vector<std::string> relay = {"smtp", "set", "--host=relay.test",
                                          "--username=relay-user",
                                          "--fromAddress=panel@example.net"};
  // Builds the smtp set command for a port; with withPassword the password is sent on stdin,
  // otherwise the flag is left out.
  auto relayAt = [&](int port, bool withPassword) {
    std::vector<std::string> args = relay;
    args.push_back("--port=" + std::to_string(port));
    if (withPassword) args.push_back("--password-stdin");
    return quorix(args, withPassword ? password + "\n" : "");
  };
  ASSERT_EQ(relayAt(2545, true).status, 0);
  ASSERT_EQ(quorix({"webhook", "create", "--name=web", "--eventTypes=wireguard_down",
                    "--url=http://10.99.1.2:8110/in", "--header1Key=X-Token", "--headers-stdin"},
                   token + "\n")
                .status,
            0);
  ASSERT_EQ(quorix({"webhook", "create", "--name=mail", "--eventTypes=wireguard_down",
                    "--email=ops@example.net"})
                .status,
            0);
  auto id = [&](const char* name) {
    return db().query("SELECT id FROM webhooks WHERE name = ?", {name}).rows[0][0].value();
  };
  int n = 0;
  auto deliverBoth = [&] {
    // The ages, 2 and 1 seconds, make web older than mail; n gives ids web0/mail0, then
    // web1/mail1, and so on.
    queue("web" + std::to_string(n), id("web"), "http", 2);
    queue("mail" + std::to_string(n), id("mail"), "email", 1);
    n++;
    return quorix({"webhook", "deliverPending"}).out;
  };
  ASSERT_EQ(deliverBoth(), "2 delivered, 0 failed for good\n") << oldRelay.errors();

  // Only the port changed and no password came with it, so the stored one is dropped.
  EXPECT_EQ(relayAt(2546, false).out,
            "SMTP relay saved; the stored password was removed because the server changed (give "
            "it again with --password-stdin)\n");
  EXPECT_EQ(
      quorix({"webhook", "update", "--id=" + id("web"), "--url=http://10.99.1.2:8111/in"}).out,
      "webhook updated; the stored header values were removed because the destination "
      "changed (give them again with --headers-stdin)\n");
  // The webhook still goes, without its token; the mail fails at login and stays pending, so it is
  // not counted.
  EXPECT_EQ(deliverBoth(), "1 delivered, 0 failed for good\n");
  for (const json& r : newRelay.records()) {
    EXPECT_NE(r.value("event", ""), "data") << "mailed without the login";
    // Any login the new relay saw must have failed, since no password was sent to it.
    if (r.value("event", "") == "auth") {
      EXPECT_FALSE(r["success"].get<bool>()) << r;
    }
  }
  // "smtp auth: " is 11 characters, so LEFT(…, 11) compares the whole prefix.
  EXPECT_EQ(text("SELECT LEFT(last_error, 11) FROM webhook_deliveries WHERE id = 'mail1'"),
            "smtp auth: \n");
  auto requests = newHook.records();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].dump().find(token), std::string::npos) << requests[0];

  // Given again with the change, the secrets go to the new destination.
  ASSERT_EQ(relayAt(2546, true).status, 0);
  ASSERT_EQ(
      quorix({"webhook", "update", "--id=" + id("web"), "--headers-stdin"}, token + "\n").status,
      0);
  EXPECT_EQ(deliverBoth(), "2 delivered, 0 failed for good\n") << newRelay.errors();
  requests = newHook.records();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[1].dump().find(token), std::string::npos) << requests[1];
  // The old receiver still has only the first round's request.
  EXPECT_EQ(oldHook.records().size(), 1u);
}

// Names and spellings that pass the checks at creation still never reach a
// blocked address: the guard judges what each name resolves to, at each try.
TEST_F(Deliver, URLsAcceptedAtCreationAreRefusedAtEachAttempt) {
  // Extra /etc/hosts lines make test names resolve to addresses the guard refuses, so the check
  // has to happen at resolution time.
  std::string hosts = readFileOrThrow("/etc/hosts");
  writeFile("/etc/hosts", hosts +
                              "\n127.0.0.1 loop.test\n10.8.0.5 vpn.test\n"
                              "169.254.169.254 meta.test\n::ffff:127.0.0.1 mapped.test\n");
  // Numeric spellings and names that look harmless as text but reach blocked addresses.
  const char* urls[] = {"http://127.1:9/",      "http://2130706433:9/", "http://0x7f000001:9/",
                        "http://0177.0.0.1:9/", "http://0:9/",          "http://localhost:9/",
                        "http://loop.test:9/",  "http://vpn.test:9/",   "http://meta.test:9/",
                        "http://mapped.test:9/"};
  int n = 0;
  for (const char* url : urls) {
    std::string name = "h" + std::to_string(n++);
    RunResult r = quorix({"webhook", "create", "--name=" + name, "--eventTypes=wireguard_down",
                          std::string("--url=") + url});
    // Creation accepts every one of them; the refusal only comes at delivery.
    ASSERT_EQ(r.out, "webhook created\n") << url << r.err;
    auto id = db().query("SELECT id FROM webhooks WHERE name = ?", {name}).rows[0][0].value();
    // n has already been incremented, so ages run from 99 down to 90 seconds.
    queue(name, id, "http", 100 - n);
  }
  // Each try fails and the rows stay pending, so nothing is counted.
  EXPECT_EQ(counts(webhook::deliverPending(db())), "0/0");
  n = 0;
  for (const char* url : urls) {
    std::string error =
        text("SELECT last_error FROM webhook_deliveries WHERE id = 'h" + std::to_string(n++) + "'");
    // The blocked address in the middle of the message varies, so only its prefix and suffix are
    // checked.
    EXPECT_EQ(error.rfind("request failed: connections to ", 0), 0u) << url << ": " << error;
    EXPECT_NE(error.find(" are not allowed\n"), std::string::npos) << url << ": " << error;
  }
}

}  // namespace
}  // namespace quorix::testing
