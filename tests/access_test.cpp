// The access commands through the real binary and a real database. nft is a
// stand-in that records its calls (the rules on real traffic are in
// access_live_test.cpp), so a refusal can be seen to reload nothing.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <nlohmann/json.hpp>

#include "core/file.h"
#include "core/strings.h"
#include "support/rig.h"
#include "support/run.h"

namespace quorix::testing {
namespace {

using nlohmann::json;

const char* kNftLog = "/run/quorix-test/nft.log";
const char* kNftStatus = "/run/quorix-test/nft.status";

class Access : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    migrate();
    // The tools are looked up in /usr/local/sbin before /usr/local/bin (this
    // process's own tmpfs): an empty one keeps the stand-in first.
    ASSERT_EQ(::mount("tmpfs", "/usr/local/sbin", "tmpfs", 0, "mode=0755"), 0);
    writeFile("/usr/local/bin/nft",
              std::string("#!/bin/sh\necho \"$*\" >>") + kNftLog + "\nexit $(cat " + kNftStatus +
                  " 2>/dev/null || echo 0)\n",
              0755);
    ::unlink(kNftLog);
    ::unlink(kNftStatus);
    db().exec("INSERT INTO packages (id, name) VALUES ('p1', 'basic'), ('p2', 'pro')");
    db().exec(
        "INSERT INTO accounts (id, username, email, password, package_id) VALUES"
        " ('a1', 'alice', 'a@x', '-', 'p1')");
    addDevice("d1", "laptop", 2);
    addDevice("d2", "phone", 3);
  }
  void TearDown() override {
    ::umount("/usr/local/sbin");
    DbTest::TearDown();
  }
  void addDevice(const std::string& id, const std::string& name, int host) {
    // Pads with 'k' to 43 characters, then adds one "=": "d1" gives 41 'k' then "d1=", 44
    // characters shaped like a WireGuard key. Each id gets its own key.
    std::string key = std::string(43 - id.size(), 'k') + id + "=";
    db().exec(
        "INSERT INTO devices (id, account_id, name, address, public_key, private_key,"
        " preshared_key) VALUES (?, 'a1', ?, ?, ?, ?, ?)",
        {id, name, "10.8.0." + std::to_string(host), key, key, key});
  }
  json run(std::vector<std::string> args) {
    args.insert(args.begin(), "--output=json");
    RunResult r = quorix(args);
    json j = json::parse(r.out, nullptr, false);
    // With exceptions off, a reply that is not JSON comes back discarded, and this check reports
    // the raw output.
    EXPECT_FALSE(j.is_discarded()) << r.out << r.err;
    return j;
  }
  static std::string key(const json& j) {
    // Reduces a reply to "ok" on success, or else to its error key, with "?" when no key is given.
    return j.value("success", false) ? "ok" : j["errors"].value("key", "?");
  }
  static json row(const json& j) {
    EXPECT_EQ(key(j), "ok") << j.dump();
    return j["results"]["access"][0];
  }
  // The number of nft loads since the last look.
  static int reloads() {
    // Reading and then deleting the log makes each call count only the loads since the previous
    // call.
    std::string log = readFile(kNftLog).value_or("");
    ::unlink(kNftLog);
    int n = 0;
    for (std::string_view line : split(log, '\n'))
      if (!line.empty()) {
        // Every load must be nft reading the ruleset file; any other call fails here.
        EXPECT_TRUE(startsWith(line, "-f /etc/nftables-quorix.conf")) << line;
        n++;
      }
    return n;
  }
  std::string rules() { return text("SELECT scope, scope_id, ip, action FROM access_rules"); }
  std::string journal() { return text("SELECT action, target, detail FROM audit_log ORDER BY id"); }
};

TEST_F(Access, AddStoresTheCanonicalTextOncePerOwner) {
  RunResult t = quorix({"access", "add", "--package=BASIC", "--ip=192.0.2.77/24", "--action=deny",
                        "--note=office\tnet"});
  EXPECT_EQ(t.out, "deny 192.0.2.0/24 on package \"basic\"\n") << t.err;
  EXPECT_EQ(reloads(), 1);
  EXPECT_EQ(text("SELECT scope, scope_id, ip, action, note FROM access_rules"),
            "package\tp1\t192.0.2.0/24\tdeny\toffice net\n");
  EXPECT_EQ(journal(), "access.add\tbasic\tpackage deny 192.0.2.0/24\n");

  json added = row(run({"access", "add", "--device=laptop", "--ip=::ffff:10.99.0.2/128",
                        "--action=allow", "--note=a\x01z"}));
  EXPECT_EQ(added["ip"], "10.99.0.2");
  EXPECT_EQ(added["action"], "allow");
  EXPECT_EQ(added["scope"], "device");
  // The reply echoes the note as typed, while the stored copy, checked next, has the control byte
  // replaced by a space.
  EXPECT_EQ(added["note"], "a\x01z") << "the note as typed";
  EXPECT_EQ(added["id"].get<std::string>().size(), 36u);
  EXPECT_EQ(text("SELECT id, note FROM access_rules WHERE scope = 'device'"),
            added["id"].get<std::string>() + "\ta z\n");

  // The same block with either action is one rule too many; another owner
  // may have it.
  for (const char* action : {"deny", "allow"})
    EXPECT_EQ(key(run({"access", "add", "--package=basic", "--ip=192.0.2.0/24",
                       std::string("--action=") + action})),
              "rule_already_exists");
  // The same block under another package is accepted.
  json other = row(run({"access", "add", "--package=pro", "--ip=192.0.2.0/24", "--action=allow"}));
  EXPECT_EQ(text("SELECT note IS NULL FROM access_rules WHERE id = '" +
                 other["id"].get<std::string>() + "'"),
            "1\n")
      << "no note is NULL";
  // Three rules are stored: the basic deny, the laptop allow and the pro allow; both duplicates
  // were refused.
  EXPECT_EQ(text("SELECT COUNT(*) FROM access_rules"), "3\n");
}

TEST_F(Access, BadInputChangesNothing) {
  db().exec(
      "INSERT INTO access_rules (id, scope, scope_id, ip, action) VALUES"
      " ('r1', 'device', 'd1', '198.51.100.0/24', 'deny')");
  const std::string before = rules();
  struct Case {
    std::vector<std::string> args;
    const char* want;
  } cases[] = {
      {{"add", "--device=laptop", "--ip=10.0.0.1", "--action=Allow"}, "invalid_action"},
      {{"add", "--device=laptop", "--ip=10.0.0.1", "--action=deny "}, "invalid_action"},
      {{"add", "--device=laptop", "--ip=10.0.0.1"}, "invalid_action"},
      {{"add", "--device=laptop", "--ip=fe80::1%eth0", "--action=deny"}, "invalid_ip"},
      {{"add", "--device=laptop", "--ip=10.0.0.01", "--action=deny"}, "invalid_ip"},
      {{"add", "--device=laptop", "--ip=10.0.0.0/33", "--action=deny"}, "invalid_ip"},
      {{"add", "--device=laptop", "--ip=10.0.0.1 junk", "--action=deny"}, "invalid_ip"},
      {{"add", "--device=laptop", "--ip=", "--action=deny"}, "invalid_ip"},
      {{"add", "--device=laptop", "--package=basic", "--ip=10.0.0.1", "--action=deny"},
       "target_required"},
      {{"add", "--ip=10.0.0.1", "--action=deny"}, "target_required"},
      {{"add", "--device=ghost", "--ip=10.0.0.1", "--action=deny"}, "device_not_found"},
      {{"add", "--package=ghost", "--ip=10.0.0.1", "--action=deny"}, "package_not_found"},
      {{"add", "--device=laptop", "--ip=198.51.100.9/24", "--action=allow"}, "rule_already_exists"},
      {{"remove", "--id="}, "rule_not_found"},
      {{"remove", "--id=nope"}, "rule_not_found"},
      {{"list", "--device=laptop", "--package=basic"}, "target_required"},
      {{"list", "--device=ghost"}, "device_not_found"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "access");
    // On failure, the message names the subcommand and the last argument of the case.
    EXPECT_EQ(key(run(args)), c.want) << c.args[0] << " " << c.args[c.args.size() - 1];
  }
  // No case may store, journal or reload anything.
  EXPECT_EQ(rules(), before);
  EXPECT_EQ(journal(), "");
  EXPECT_EQ(reloads(), 0);
}

TEST_F(Access, AThousandRulesPerOwner) {
  // The 999 rows of seq_1_to_999 leave p1 one rule below the cap; seq 251, for example, gives
  // 10.1.1.1.
  db().exec(
      "INSERT INTO access_rules (id, scope, scope_id, ip, action)"
      " SELECT CONCAT('r', seq), 'package', 'p1', CONCAT('10.1.', seq DIV 250, '.', seq MOD 250),"
      " 'deny' FROM seq_1_to_999");
  // The thousandth rule is still accepted.
  EXPECT_EQ(key(run({"access", "add", "--package=basic", "--ip=10.2.0.0/16", "--action=deny"})),
            "ok");
  // Clears the log of the accepted add's load, so the next count covers only the refusal.
  reloads();
  json refused = run({"access", "add", "--package=basic", "--ip=10.3.0.0/16", "--action=deny"});
  EXPECT_EQ(key(refused), "too_many_rules");
  EXPECT_EQ(refused["errors"]["msg"], "at most 1000 rules per package or device");
  // The refusal happens before any reload.
  EXPECT_EQ(reloads(), 0);
  EXPECT_EQ(text("SELECT COUNT(*) FROM access_rules"), "1000\n");
  EXPECT_EQ(key(run({"access", "add", "--package=pro", "--ip=10.3.0.0/16", "--action=deny"})), "ok")
      << "the limit is per owner";
}

TEST_F(Access, RefusedReloadUndoesTheAddButNotTheRemove) {
  json kept = row(run({"access", "add", "--device=phone", "--ip=203.0.113.9", "--action=deny"}));
  const std::string before = rules(), journalBefore = journal();
  // From here on, every nft call exits 1.
  writeFile(kNftStatus, "1\n");
  json failed = run({"access", "add", "--device=laptop", "--ip=10.0.0.0/8", "--action=allow"});
  EXPECT_EQ(key(failed), "firewall_sync_failed");
  EXPECT_EQ(failed["errors"]["code"], "system_error");
  // The failed add is rolled back, so neither its rule nor its journal row remains.
  EXPECT_EQ(rules(), before);
  EXPECT_EQ(journal(), journalBefore);

  // A removal stays done: the next good reload brings it to the kernel.
  EXPECT_EQ(key(run({"access", "remove", "--id=" + kept["id"].get<std::string>()})),
            "firewall_sync_failed");
  EXPECT_EQ(rules(), "");
  EXPECT_EQ(journal(), journalBefore);
}

TEST_F(Access, ListOrderTextAndOwners) {
  // With identical created_at values, the order below comes from the other columns alone.
  db().exec(
      "INSERT INTO access_rules (id, scope, scope_id, ip, action, note, created_at) VALUES"
      " ('r1', 'device', 'd2', '10.0.0.2', 'deny', NULL, '2025-01-02 03:04:05'),"
      " ('r2', 'device', 'd1', '10.0.0.9', 'deny', NULL, '2025-01-02 03:04:05'),"
      " ('r3', 'device', 'd1', '10.0.0.1', 'allow', 'lab', '2025-01-02 03:04:05'),"
      " ('r4', 'package', 'p2', '192.0.2.0/24', 'deny', NULL, '2025-01-02 03:04:05'),"
      " ('r5', 'package', 'p1', '198.51.100.7', 'deny', NULL, '2025-01-02 03:04:05'),"
      " ('r6', 'package', 'p1', '2001:db8::/32', 'allow', NULL, '2025-01-02 03:04:05'),"
      " ('r7', 'device', 'gone', '10.0.0.3', 'deny', NULL, '2025-01-02 03:04:05')");
  RunResult all = quorix({"access", "list"});
  // Package rules come before device rules, and each owner's rules are sorted as shown. A rule
  // whose device no longer exists lists an empty owner and comes first among the device rules.
  EXPECT_EQ(all.out,
            "package\tbasic\tallow\t2001:db8::/32\n"
            "package\tbasic\tdeny\t198.51.100.7\n"
            "package\tpro\tdeny\t192.0.2.0/24\n"
            "device\t\tdeny\t10.0.0.3\n"
            "device\tlaptop\tallow\t10.0.0.1\n"
            "device\tlaptop\tdeny\t10.0.0.9\n"
            "device\tphone\tdeny\t10.0.0.2\n")
      << all.err;

  // The device name matches case-insensitively.
  RunResult one = quorix({"--output=json", "access", "list", "--device=LAPTOP"});
  // Keys in the row order: id, the rest sorted, created_at last.
  EXPECT_EQ(nlohmann::ordered_json::parse(one.out)["results"]["access"][0].dump(),
            "{\"id\":\"r3\",\"action\":\"allow\",\"ip\":\"10.0.0.1\",\"note\":\"lab\","
            "\"owner\":\"laptop\",\"scope\":\"device\",\"created_at\":\"2025-01-02T03:04:05Z\"}");
  json j = json::parse(one.out);
  ASSERT_EQ(j["results"]["access"].size(), 2u);
  EXPECT_EQ(j["results"]["access"][1]["id"], "r2");
  // A NULL note is listed as an empty string.
  EXPECT_EQ(j["results"]["access"][1]["note"], "");
  EXPECT_EQ(
      json::parse(
          quorix({"--output=json", "access", "list", "--package=pro"}).out)["results"]["access"]
          .size(),
      1u);
  EXPECT_EQ(reloads(), 0) << "listing reloads nothing";
}

TEST_F(Access, RemoveReloadsAndJournals) {
  db().exec(
      "INSERT INTO access_rules (id, scope, scope_id, ip, action) VALUES"
      " ('r1', 'device', 'd1', '10.0.0.1', 'deny'), ('r2', 'package', 'p1', '10.0.0.2', 'allow')");
  // The journal names the removed rule's id and records its scope, action and address.
  RunResult t = quorix({"access", "remove", "--id=r2"});
  EXPECT_EQ(t.out, "rule removed\n") << t.err;
  EXPECT_EQ(reloads(), 1);
  EXPECT_EQ(text("SELECT id FROM access_rules"), "r1\n");
  EXPECT_EQ(journal(), "access.remove\tr2\tpackage allow 10.0.0.2\n");
  json again = run({"access", "remove", "--id=r2"});
  EXPECT_EQ(key(again), "rule_not_found");
  EXPECT_EQ(again["errors"]["msg"], "no rule with that id");
}

// A stored rule whose text is no address (a restore, a hand edit) stays out
// of the ruleset as before, but no longer silently: the change that
// reloaded says which row it left out, and keeps its own rule.
TEST_F(Access, AStoredRuleThatIsNoAddressIsNamedWhenLeftOut) {
  // The stored address holds a brace, a word and a line feed, which is text no address parser
  // accepts.
  db().exec(
      "INSERT INTO access_rules (id, scope, scope_id, ip, action) VALUES"
      " ('bad-rule', 'device', 'd1', '192.0.2.1 } drop\n', 'deny')");
  json j = run({"access", "add", "--device=phone", "--ip=198.51.100.7", "--action=deny"});
  // The add still reports an error, rows_skipped, which names the table, the row id and the
  // reason.
  EXPECT_EQ(j["errors"].value("key", ""), "rows_skipped") << j.dump();
  EXPECT_EQ(j["errors"].value("msg", ""),
            "left out of /etc/nftables-quorix.conf: access_rules id bad-rule (invalid address)");
  // The new rule is kept despite the reported skip.
  EXPECT_EQ(text("SELECT ip FROM access_rules WHERE scope_id = 'd2'"), "198.51.100.7\n");
  std::string ruleset = readFile("/etc/nftables-quorix.conf").value_or("");
  // The written ruleset carries the new rule but nothing of the bad row.
  EXPECT_NE(ruleset.find("198.51.100.7"), std::string::npos) << ruleset;
  EXPECT_EQ(ruleset.find("192.0.2.1"), std::string::npos) << ruleset;
}

}  // namespace
}  // namespace quorix::testing
