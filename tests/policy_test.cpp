/*
 * Tests the broker's request policy by table: each case hands `authorize` an app name, a word
 * list, an actor and a session token, and compares one result string. The fixture points the
 * session code at a stopped clock and a key file in a temporary directory, so tokens can be minted
 * before and after they expire. `decide` turns either outcome into one string: an `Approved` value
 * or a caught `Refusal`. Other tests cover how admin actor text is cleaned, which client addresses
 * pass through, and where `accountFlag` looks for the account. SetUp must replace the session ops
 * before any token is minted, and TearDown puts the defaults back.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "broker/policy.h"
#include "session/session.h"

namespace quorix::broker {
namespace {

using Words = std::vector<std::string>;

// A temporary key file and a clock that stands still, so tokens can be made
// for any account and made to expire.
class Policy : public ::testing::Test {
 protected:
  // The steps run in order because `mint` signs with the clock and key path installed just above,
  // and the later clock moves decide which tokens are still live.
  void SetUp() override {
    char tmpl[] = "/tmp/quorix-policy-XXXXXX";
    // `mkdtemp` fills in the XXXXXX in place and returns null on failure, and ASSERT then stops
    // SetUp before any path is built from the template.
    ASSERT_TRUE(::mkdtemp(tmpl));
    dir_ = tmpl;
    // The clock lambda captures `this`, not a copy of `now_`, so each later change to `now_` moves
    // the time the session code sees.
    session::ops() = session::Ops{[this] { return now_; }, dir_ + "/session.key"};
    alice_ = session::mint("alice");
    bob_ = session::mint("bob");
    // With L for kLifetime and t0 for the start: alice_ and bob_ are minted at t0 and late_ at
    // t0+L-1. After the next step the clock reads t0+L+1, which is past the first two tokens'
    // lifetime and one second into late_'s.
    now_ += session::kLifetime - std::chrono::seconds(1);
    late_ = session::mint("alice");
    now_ += std::chrono::seconds(2);  // alice_ and bob_ have now expired
  }
  // Restoring the default ops matters because the fixture's lambda points at this object and its
  // key file is deleted on the next line.
  void TearDown() override {
    session::ops() = session::defaultOps();
    std::filesystem::remove_all(dir_);
  }

  // "ok <actor>" for an approval, else "<key>: <msg>".
  std::string decide(std::string_view app, const Words& args, std::string_view actor = "",
                     std::string_view token = "") {
    try {
      // The stdin text and the client address stay fixed, so a case varies only in app, words,
      // actor and token.
      Approved a = authorize(app, args, "stdin is never read", "10.0.0.1", actor, token);
      // On approval the words are compared whole, so any change the policy made to them fails the
      // case even when the verdict is right.
      EXPECT_EQ(a.args, args) << "approved words must be the request's words";
      return "ok " + a.actor;
    } catch (const Refusal& r) {
      // A refusal's `what()` must carry the same text as `msg()`.
      EXPECT_EQ(r.msg(), r.what());
      // The key comes before a colon, as in the expected strings, for example "invalid_request:
      // ...".
      return r.key() + ": " + r.msg();
    }
  }

  // At the clock SetUp leaves, alice_ and bob_ are expired and late_ is alice's only live token.
  std::string dir_, alice_, bob_, late_;
  // A fixed starting point keeps token times independent of the wall clock.
  std::chrono::system_clock::time_point now_{std::chrono::seconds(1'800'000'000)};
};

// The refusal that most malformed words share: bare flags, stray words, single-dash options and
// bad subcommand names.
constexpr const char* kBadFlag = "invalid_request: arguments must be --flag=value";
constexpr const char* kMetricsPath =
    "command_not_permitted: from the panel, metrics writes only "
    "/var/lib/prometheus/node-exporter/NAME.prom";

// Pads "device list" with "--limit=1" up to `total` words, so the count covers the command words
// as well. manyFlags(64) is accepted and manyFlags(65) is refused.
Words manyFlags(size_t total) {
  Words w = {"device", "list"};
  while (w.size() < total) w.push_back("--limit=1");
  return w;
}

// Every case runs through the "admin" app as actor "admin:root", so an approval always reads "ok
// admin:root".
TEST_F(Policy, AdminRequests) {
  struct Case {
    Words args;
    std::string want;
  };
  // Edge cases in the table: "--name=" is 7 characters, so the 4096 - 7 word is exactly 4096 long
  // and passes, while the 4097 - 7 word is refused. A 41-letter subcommand passes and a 42-letter
  // one does not. Flags that only start like the broker's own (--actorx, --outputs) are allowed.
  const Case cases[] = {
      {{"device", "create", "--name=a b", "--account=x"}, "ok admin:root"},
      {{"version"}, "ok admin:root"},
      {{"device", "qr", "--name=laptop"}, "ok admin:root"},
      {{"firewall", "portSet", "--name=ssh", "--enabled"}, "ok admin:root"},
      {{"smtp", "set", "--password-stdin", "--clear-password"}, "ok admin:root"},
      {{"device", "list", "--actorx=1", "--outputs=1", "--client-ipx=1"}, "ok admin:root"},
      {{"backup", "remote", "sync"}, "ok admin:root"},
      {{"backup", "database", "export", "--name=x"}, "ok admin:root"},
      {manyFlags(64), "ok admin:root"},
      {{"device", "list", std::string(4096 - 7, 'x').insert(0, "--name=")}, "ok admin:root"},
      {{"device", std::string(41, 'a')}, "ok admin:root"},

      // The restore replaces the whole database: a root shell only.
      {{"backup", "database", "restore", "--name=x", "--confirm=true"},
       "command_not_permitted: this backup command is not allowed from the panel"},
      {{"backup", "database"},
       "command_not_permitted: this backup command is not allowed from the panel"},
      {{"backup", "database", "restoreX"},
       "command_not_permitted: this backup command is not allowed from the panel"},
      {{"backup", "settings", "get", "restore"}, kBadFlag},
      {{"backup", "database", "restore", "--name=x", "--confirm"}, kBadFlag},

      {{"db", "migrate"}, "command_not_permitted: the admin panel may not run \"db\""},
      {{"portal", "login", "--account=a"},
       "command_not_permitted: the admin panel may not run \"portal\""},
      {{"api", "exec"}, "command_not_permitted: the admin panel may not run \"api\""},
      {{"broker", "serve"}, "command_not_permitted: the admin panel may not run \"broker\""},
      // metrics writes a file as root: only a .prom file of node_exporter's
      // directory.
      {{"metrics"}, "ok admin:root"},
      {{"metrics", "--textfile=/var/lib/prometheus/node-exporter/quorix.prom"}, "ok admin:root"},
      {{"metrics", "--textfile=/etc/cron.d/x"}, kMetricsPath},
      {{"metrics", "--textfile=/var/lib/prometheus/node-exporter/../../../etc/x.prom"},
       kMetricsPath},
      {{"metrics", "--textfile=/var/lib/prometheus/node-exporter/.prom"}, kMetricsPath},
      {{"metrics", "--textfile=/var/lib/prometheus/node-exporter/a.prom.bak"}, kMetricsPath},
      {{"metrics", "--textfile=/var/lib/prometheus/node-exporter/a.prom", "--textfile=/etc/x"},
       kMetricsPath},
      {{"metrics", "--output2=/etc/x"}, kMetricsPath},
      {{"Device", "list"}, "command_not_permitted: the admin panel may not run \"Device\""},
      {{"a\"b\\c"}, "command_not_permitted: the admin panel may not run \"a\\\"b\\\\c\""},

      // The broker's own flags can be neither set nor swallowed.
      {{"device", "list", "--actor=x"}, "invalid_request: --actor is set by the broker"},
      {{"device", "list", "--actor"}, "invalid_request: --actor is set by the broker"},
      {{"device", "list", "--client-ip="}, "invalid_request: --client-ip is set by the broker"},
      {{"device", "list", "--client-ip"}, "invalid_request: --client-ip is set by the broker"},
      {{"device", "list", "--output=text"}, "invalid_request: --output is set by the broker"},
      {{"device", "list", "--output"}, "invalid_request: --output is set by the broker"},
      {{"device", "create", "--name"}, kBadFlag},
      {{"device", "create", "--account", "--name=x"}, kBadFlag},
      {{"device", "list", "--"}, kBadFlag},
      {{"device", "list", "--enabledx"}, kBadFlag},
      {{"device", "list", "--help"}, kBadFlag},

      {{"device", "list", "extra"}, kBadFlag},
      {{"device", "-x"}, kBadFlag},
      {{"device", "list", "-x=1"}, kBadFlag},
      {{"device", "li-st"}, kBadFlag},
      {{"device", "1list"}, kBadFlag},
      {{"device", std::string(42, 'a')}, kBadFlag},
      {{"device", ""}, kBadFlag},

      {{}, "invalid_request: a command and at most 64 arguments are required"},
      {manyFlags(65), "invalid_request: a command and at most 64 arguments are required"},
      {{"-h"}, "invalid_request: the first argument must be a command"},
      {{"--output=json", "device", "list"},
       "invalid_request: the first argument must be a command"},
      {{""}, "invalid_request: the first argument must be a command"},
      {{"device", "list", std::string(4097 - 7, 'x').insert(0, "--name=")},
       "invalid_request: an argument is too long or holds a control character"},
      {{"device", "list", "--name=a\nb"},
       "invalid_request: an argument is too long or holds a control character"},
      {{"device", "list", "--name=a\rb"},
       "invalid_request: an argument is too long or holds a control character"},
      {{"device", "list", std::string("--name=a\0b", 10)},
       "invalid_request: an argument is too long or holds a control character"},
      // Words are checked in order: the first failing word decides.
      {{"device", "list", "extra", "--actor=x"}, kBadFlag},
      {{"device", "list", "--actor=x", "--name=a\nb"},
       "invalid_request: --actor is set by the broker"},
  };
  // Each case is checked and reported on its own, so one failure does not hide the rest.
  for (const Case& c : cases) {
    std::string shown;
    // Each word is cut to 40 characters so the 4096-character arguments do not flood the failure
    // message.
    for (const std::string& w : c.args) shown += w.substr(0, 40) + " ";
    EXPECT_EQ(decide("admin", c.args, "admin:root"), c.want) << shown;
  }
}

// "portal login" needs no token. Every other portal action needs a live token for the account its
// single --account flag names.
TEST_F(Policy, PortalRequestsNeedASessionForTheirAccount) {
  struct Case {
    Words args;
    std::string token;
    std::string want;
  };
  const std::string invalid =
      "invalid_session: this action needs a valid session for the account it names";
  const std::string oneAccount = "invalid_request: exactly one valid --account is required";
  const std::string portalOnly =
      "command_not_permitted: the customer space may only run portal actions";
  // late_ is the only live token. alice_ has expired, late_ plus "x" no longer matches its
  // signature, and bob's actions under late_ fail because late_ was minted for alice. Account
  // names allow letters, digits, '-' and '_' up to 50 characters, so '.', an empty name and 51
  // characters are refused.
  const Case cases[] = {
      {{"portal", "login", "--account=alice"}, "", "ok account:alice"},
      {{"portal", "devices", "--account=alice"}, late_, "ok account:alice"},
      {{"portal", "devices", "--account=alice"}, "", invalid},
      {{"portal", "devices", "--account=bob"}, late_, invalid},
      {{"portal", "devices", "--account=alice"}, alice_, invalid},  // expired
      {{"portal", "devices", "--account=alice"}, late_ + "x", invalid},
      {{"portal", "devices", "--account=alice"}, "garbage", invalid},
      // A session never stands in for the --account flag.
      {{"portal", "devices"}, late_, oneAccount},
      {{"portal", "devices", "--account=alice", "--account=alice"}, late_, oneAccount},
      {{"portal", "login", "--account=alice", "--account=bob"}, "", oneAccount},
      {{"portal", "login", "--account=al.ice"}, "", oneAccount},
      {{"portal", "login", "--account="}, "", oneAccount},
      {{"portal", "login", "--account=" + std::string(51, 'a')}, "", oneAccount},
      {{"portal", "login", "--account=" + std::string(50, 'a')},
       "",
       "ok account:" + std::string(50, 'a')},
      {{"portal", "login", "--account=a-b_C9"}, "", "ok account:a-b_C9"},
      {{"portal"}, "", portalOnly},
      {{"portal", "--account=alice"}, "", portalOnly},
      {{"device", "list", "--account=alice"}, late_, portalOnly},
      {{"portal", "login", "--account=alice", "--actor=admin:x"},
       "",
       "invalid_request: --actor is set by the broker"},
      {{"portal", "login", "--account=alice", "--output"},
       "",
       "invalid_request: --output is set by the broker"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& w : c.args) shown += w + " ";
    // The actor passed is "admin:root", yet approvals read "account:<name>", so a portal request's
    // actor comes from its account and not from the caller.
    EXPECT_EQ(decide("portal", c.args, "admin:root", c.token), c.want) << shown;
  }
}

TEST_F(Policy, ApiAndUnknownApps) {
  const std::string apiOnly = "command_not_permitted: the API may only run api exec";
  // Even with an admin actor and a live token, an approved API request is reported as
  // "api:unverified".
  EXPECT_EQ(decide("api", {"api", "exec"}, "admin:root", late_), "ok api:unverified");
  // Only the bare words "api exec" pass, so any extra flag, a missing subcommand or another
  // command is refused.
  EXPECT_EQ(decide("api", {"api", "exec", "--x=1"}), apiOnly);
  EXPECT_EQ(decide("api", {"api"}), apiOnly);
  EXPECT_EQ(decide("api", {"device", "list"}), apiOnly);
  EXPECT_EQ(decide("api", {"api", "exec", "--output=text"}),
            "invalid_request: --output is set by the broker");
  // An unrecognised app name, the empty one included, is refused before its words are judged.
  EXPECT_EQ(decide("other", {"device", "list"}), "command_not_permitted: unknown app");
  EXPECT_EQ(decide("", {"version"}), "command_not_permitted: unknown app");
}

// Only an actor that begins with exactly "admin:" keeps its name; anything else, including
// "Admin:" and "account:", becomes "admin:unknown", as does an empty name. Letters, digits and ".
// @ - _" are kept, and every other character becomes '_', one per UTF-8 character or malformed
// byte. The name is cut to 60 characters.
TEST_F(Policy, AdminActorText) {
  struct Case {
    std::string actor, want;
  };
  const Case cases[] = {
      {"admin:bob.smith@x-y_1", "ok admin:bob.smith@x-y_1"},
      {"admin:bob smith", "ok admin:bob_smith"},
      {"admin:<b>&", "ok admin:_b__"},
      {"admin:j\xc3\xa9r\xc3\xb4me", "ok admin:j_r_me"},  // one "_" per character
      {"admin:a\xff\xfe", "ok admin:a__"},                // and per malformed byte
      {"admin:" + std::string(70, 'a'), "ok admin:" + std::string(60, 'a')},
      {"admin:", "ok admin:unknown"},
      {"", "ok admin:unknown"},
      {"bob", "ok admin:unknown"},
      {"Admin:bob", "ok admin:unknown"},
      {"account:bob", "ok admin:unknown"},
  };
  // The command is always "version", so only the actor text varies between cases.
  for (const Case& c : cases) EXPECT_EQ(decide("admin", {"version"}, c.actor), c.want) << c.actor;
}

// This runs without the fixture, under the default session ops, and "api exec" with no actor or
// token is still approved. Plain IPv4 and IPv6 addresses, including an IPv6 zone such as "%eth0",
// come back unchanged. Ports, brackets, an empty zone, a zone on IPv4, out-of-range octets and
// host names all come back as an empty string.
TEST(PolicyClientIp, OnlyAddressesPassUnchanged) {
  struct Case {
    std::string ip, want;
  };
  const Case cases[] = {
      {"192.0.2.7", "192.0.2.7"},
      {"2001:db8::1", "2001:db8::1"},
      {"::ffff:192.0.2.7", "::ffff:192.0.2.7"},
      {"fe80::1%eth0", "fe80::1%eth0"},
      {"fe80::1%", ""},
      {"192.0.2.7%eth0", ""},
      {"192.0.2.7:443", ""},
      {"[2001:db8::1]", ""},
      {"192.0.2.256", ""},
      {"example.org", ""},
      {"", ""},
  };
  // Only `clientIp` of the approval is checked.
  for (const Case& c : cases)
    EXPECT_EQ(authorize("api", {"api", "exec"}, "", c.ip, "", "").clientIp, c.want) << c.ip;
}

TEST(PolicyAccountFlag, OnlyLooksPastTheFirstTwoWords) {
  // The account is found after other flags, as long as it comes at or after the third word.
  EXPECT_EQ(accountFlag({"portal", "devices", "--name=x", "--account=bob"}), "bob");
  // Both words here lie within the first two, so no account is seen and a `Refusal` is thrown.
  EXPECT_THROW(accountFlag({"--account=bob", "--account=bob"}), Refusal);
  // "--accounts=" is not the account flag, so no account is found.
  EXPECT_THROW(accountFlag({"portal", "devices", "--accounts=bob"}), Refusal);
}

}  // namespace
}  // namespace quorix::broker
