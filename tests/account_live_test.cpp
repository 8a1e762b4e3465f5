// The account and package commands that re-apply the live network, on the
// server node's real wg0, nftables table and tc tree.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/strings.h"
#include "support/live.h"

namespace quorix::testing {
namespace {

using nlohmann::json;

// Fixture for commands that rebuild the server's live network: each helper runs the binary or a
// system tool and hands back its output, which the tests search as plain text.
class AccountsLive : public LiveNetwork {
 protected:
  // Runs the binary with JSON output forced first, so each reply can be read by key; parsing with
  // exceptions turned off means output that is not JSON does not throw here.
  json run(std::vector<std::string> args) {
    args.insert(args.begin(), "--output=json");
    RunResult r = quorix(args);
    return json::parse(r.out, nullptr, false);
  }
  // Reduces a reply to one word: "ok" when success is true, otherwise the error's key, or "?" when
  // the error object carries none.
  static std::string key(const json& j) {
    return j.value("success", false) ? "ok" : j["errors"].value("key", "?");
  }
  // Asserts that the command succeeded and prints the first two arguments and the whole reply on
  // failure, so args needs at least two entries. A failed ASSERT returns only from this helper,
  // not from the calling test.
  void ok(const std::vector<std::string>& args) {
    json j = run(args);
    ASSERT_EQ(key(j), "ok") << args[0] << " " << args[1] << ": " << j.dump();
  }
  // The first 36 characters of the query's text, which leaves out the newline that ends each row.
  std::string idOf(const std::string& sql) { return text(sql).substr(0, 36); }
  // Writes a deny rule straight into the database without running a command, so the live filters
  // change only when a later command reloads them.
  void denyRule(const std::string& id, const std::string& scope, const std::string& scopeId,
                const std::string& ip) {
    db().exec(
        "INSERT INTO access_rules (id, scope, scope_id, ip, action) VALUES (?, ?, ?, ?, 'deny')",
        {id, scope, scopeId, ip});
  }
  // Public keys of the peers now configured on wg0; tests look for a device's key inside this
  // text.
  std::string peerKeys() { return runProgram({"wg", "show", "wg0", "peers"}).out; }
  std::string ruleset() { return runProgram({"nft", "list", "table", "inet", "quorix"}).out; }
  static bool has(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
  }
};

// Deleting one account must take exactly its devices off wg0, drop its device rules from nftables
// and remove its rows, while the other account's device and rule stay live.
TEST_F(AccountsLive, DeleteTakesTheAccountsDevicesOffTheNetwork) {
  ok({"account", "create", "--username=alice", "--email=alice@x", "--package="});
  ok({"account", "create", "--username=bob", "--email=bob@x", "--package="});
  ok({"device", "create", "--name=laptop", "--account=alice"});  // 10.8.0.2
  ok({"device", "create", "--name=phone", "--account=alice"});   // 10.8.0.3
  ok({"device", "create", "--name=tablet", "--account=bob"});    // 10.8.0.4
  denyRule("r-laptop", "device", idOf("SELECT id FROM devices WHERE name = 'laptop'"), "10.99.1.2");
  denyRule("r-tablet", "device", idOf("SELECT id FROM devices WHERE name = 'tablet'"), "10.99.1.3");
  // One usage row per account, dated the first day of the month: on the 17th, CURDATE() minus 16
  // days gives the 1st. There are two rows, so exactly one must remain once alice is gone.
  db().exec(
      "INSERT INTO account_usage (account_id, month, bytes)"
      " SELECT id, CURDATE() - INTERVAL (DAYOFMONTH(CURDATE()) - 1) DAY, 1000 FROM accounts");
  ok({"device", "enable", "--name=laptop"});  // any device change reloads the filters
  // WireGuard public keys are 44 base64 characters, so taking 44 characters drops the row's
  // newline.
  std::string laptopKey =
      text("SELECT public_key FROM devices WHERE name = 'laptop'").substr(0, 44);
  std::string phoneKey = text("SELECT public_key FROM devices WHERE name = 'phone'").substr(0, 44);
  std::string tabletKey =
      text("SELECT public_key FROM devices WHERE name = 'tablet'").substr(0, 44);
  std::string before = peerKeys(), rulesBefore = ruleset();
  // The peers and filters must be live before the delete, or their absence afterwards would prove
  // nothing.
  ASSERT_TRUE(has(before, laptopKey) && has(before, phoneKey) && has(before, tabletKey)) << before;
  ASSERT_TRUE(has(rulesBefore, "ip saddr 10.8.0.2 ip daddr 10.99.1.2 drop")) << rulesBefore;
  ASSERT_TRUE(has(rulesBefore, "ip saddr 10.8.0.4 ip daddr 10.99.1.3 drop")) << rulesBefore;

  RunResult t = quorix({"account", "delete", "--username=alice"});
  EXPECT_EQ(t.out, "account \"alice\" deleted\n") << t.err;
  std::string after = peerKeys(), rulesAfter = ruleset();
  EXPECT_FALSE(has(after, laptopKey)) << after;
  EXPECT_FALSE(has(after, phoneKey)) << after;
  EXPECT_TRUE(has(after, tabletKey)) << after;
  // No rule at all may mention the laptop's address, not only the drop rule checked earlier.
  EXPECT_FALSE(has(rulesAfter, "10.8.0.2")) << rulesAfter;
  EXPECT_TRUE(has(rulesAfter, "ip saddr 10.8.0.4 ip daddr 10.99.1.3 drop")) << rulesAfter;
  // Only bob's rows remain: alice's devices, her device rules and her usage go with the account.
  EXPECT_EQ(text("SELECT name FROM devices"), "tablet\n");
  EXPECT_EQ(text("SELECT id FROM access_rules"), "r-tablet\n");
  EXPECT_EQ(text("SELECT username FROM accounts"), "bob\n");
  EXPECT_EQ(text("SELECT COUNT(*) FROM account_usage"), "1\n");
  EXPECT_EQ(text("SELECT action, target, detail FROM audit_log WHERE action = 'account.delete'"),
            "account.delete\talice\t\n");
  // A second delete of the same username is refused by key.
  EXPECT_EQ(key(run({"account", "delete", "--username=alice"})), "account_not_found");
}

// A package-scoped rule reaches a device only through its account's package, so setting and
// clearing the package must add and drop the filter within the same command.
TEST_F(AccountsLive, SetPackageGivesTheDevicesThePackagesRules) {
  ok({"package", "create", "--name=basic"});
  denyRule("r1", "package", idOf("SELECT id FROM packages"), "10.99.1.2");
  ok({"account", "create", "--username=alice", "--email=alice@x", "--package="});
  ok({"device", "create", "--name=laptop", "--account=alice"});
  const std::string filter = "ip saddr 10.8.0.2 ip daddr 10.99.1.2 drop";
  // alice was created with an empty --package, so the package's rule does not yet apply to the
  // laptop at 10.8.0.2.
  ASSERT_FALSE(has(ruleset(), filter));

  RunResult t = quorix({"account", "setPackage", "--username=alice", "--package=basic"});
  EXPECT_EQ(t.out, "account \"alice\" now has package \"basic\"\n") << t.err;
  EXPECT_TRUE(has(ruleset(), filter)) << ruleset();
  // Setting the package the account already has succeeds and is audited again, which the audit
  // check at the end counts.
  EXPECT_EQ(key(run({"account", "setPackage", "--username=alice", "--package=basic"})), "ok")
      << "the package the account already has";
  // An empty --package clears the package: the reply shows an empty name while the column becomes
  // NULL.
  json removed = run({"account", "setPackage", "--username=alice", "--package="});
  ASSERT_EQ(key(removed), "ok") << removed.dump();
  EXPECT_EQ(removed["results"]["account"][0]["package"], "");
  EXPECT_EQ(text("SELECT package_id IS NULL FROM accounts"), "1\n");
  EXPECT_FALSE(has(ruleset(), filter)) << ruleset();

  EXPECT_EQ(key(run({"account", "setPackage", "--username=ghost", "--package=basic"})),
            "account_not_found");
  EXPECT_EQ(key(run({"account", "setPackage", "--username=alice", "--package=ghost"})),
            "package_not_found");
  EXPECT_EQ(text("SELECT package_id IS NULL FROM accounts"), "1\n");
  // Only the three successful calls are audited; the unknown account and the unknown package add
  // nothing and leave package_id NULL.
  EXPECT_EQ(text("SELECT detail FROM audit_log WHERE action = 'account.setPackage' ORDER BY id"),
            "package=basic\npackage=basic\npackage=\n");
}

// package set keeps every value whose flag is absent and validates before it writes; a call with
// no flags still succeeds and is audited.
TEST_F(AccountsLive, PackageSetChangesOnlyTheGivenFlags) {
  ok({"package", "create", "--name=basic", "--max-devices=3", "--quota-mb=10"});
  ok({"package", "create", "--name=idle"});
  ok({"account", "create", "--username=alice", "--email=alice@x", "--package=basic"});
  ok({"device", "create", "--name=laptop", "--account=alice"});
  ok({"device", "create", "--name=phone", "--account=alice"});
  // The package's numbers as max_devices, down, up and quota joined by tabs, so basic after the
  // first set reads 3, 0, 0, 20.
  auto numbers = [&](const char* name) {
    return text(std::string("SELECT max_devices, down_kbps, up_kbps, quota_mb FROM packages"
                            " WHERE name = '") +
                name + "'");
  };
  // Only the quota changes, from 10 to 20; max_devices 3 and the zero speeds come from the stored
  // row.
  json r = run({"package", "set", "--name=basic", "--quota-mb=20"});
  ASSERT_EQ(key(r), "ok") << r.dump();
  EXPECT_EQ(r["results"]["package"][0], json({{"down_kbps", 0},
                                              {"max_devices", 3},
                                              {"name", "basic"},
                                              {"quota_mb", 20},
                                              {"up_kbps", 0}}));
  EXPECT_EQ(numbers("basic"), "3\t0\t0\t20\n");

  // The second case has a bad max-devices and a bad quota together and expects the quota error, so
  // the quota is checked before the device cap.
  struct Case {
    std::vector<std::string> flags;
    std::string want;
  } refused[] = {
      {{"--max-devices=0"}, "invalid_max_devices"},
      {{"--max-devices=0", "--quota-mb=-1"}, "invalid_quota"},
      {{"--up-kbps=10000001"}, "invalid_rate"},
  };
  for (const auto& c : refused) {
    std::vector<std::string> args = {"package", "set", "--name=basic"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    EXPECT_EQ(key(run(args)), c.want) << c.flags[0];
  }
  EXPECT_EQ(numbers("basic"), "3\t0\t0\t20\n");

  // With no flags the row stays as it was, yet a second, identical audit row is written.
  ok({"package", "set", "--name=basic"});
  EXPECT_EQ(numbers("basic"), "3\t0\t0\t20\n");
  RunResult t = quorix({"package", "set", "--name=basic", "--max-devices=1"});
  EXPECT_EQ(t.out, "package \"basic\" updated\n") << t.err;
  // Lowering the cap to 1, below the 2 existing devices, removes neither of them.
  EXPECT_EQ(text("SELECT COUNT(*) FROM devices"), "2\n") << "a lower cap removes no device";
  // Speeds of a package no device follows change without any cap to build.
  ok({"package", "set", "--name=idle", "--down-kbps=500", "--up-kbps=0"});
  // idle keeps its default max_devices of 1 and quota 0; only down rises to 500.
  EXPECT_EQ(numbers("idle"), "1\t500\t0\t0\n");
  EXPECT_EQ(key(run({"package", "set", "--name=ghost"})), "package_not_found");
  // Audit rows follow the successful calls in order, each detail carrying all four resulting
  // numbers; refusals are not audited.
  EXPECT_EQ(text("SELECT target, detail FROM audit_log WHERE action = 'package.set' ORDER BY id"),
            "basic\tdevices=3 down=0 up=0 quota=20\nbasic\tdevices=3 down=0 up=0 quota=20\n"
            "basic\tdevices=1 down=0 up=0 quota=20\nidle\tdevices=1 down=500 up=0 quota=0\n");
}

// A device switched off by its account's quota comes back within the very
// command that lifts the quota: a larger quota, or no package at all.
TEST_F(AccountsLive, LiftingTheQuotaBringsTheDevicesBackAtOnce) {
  ok({"package", "create", "--name=small", "--quota-mb=1"});
  ok({"account", "create", "--username=alice", "--email=alice@x", "--package=small"});
  ok({"device", "create", "--name=laptop", "--account=alice"});
  // 5000000 bytes used this month against a 1 MB quota puts alice over it; the month is stored as
  // the first day of the current month.
  db().exec(
      "INSERT INTO account_usage (account_id, month, bytes)"
      " SELECT id, DATE_FORMAT(CURDATE(), '%Y-%m-01'), 5000000 FROM accounts");
  const std::string laptop = keyOf("laptop");
  // The single device's state and what disabled it, with '-' standing for NULL.
  auto state = [&] { return text("SELECT state, IFNULL(disabled_by, '-') FROM devices"); };

  // Enforcement disables the laptop with disabled_by set to quota and takes its peer off wg0.
  ok({"quota", "enforce"});
  EXPECT_EQ(state(), "disable\tquota\n");
  EXPECT_FALSE(has(peerKeys(), laptop));
  // 6 MB is above the 5000000 bytes used, so this same command re-enables the laptop and restores
  // its peer.
  ok({"package", "set", "--name=small", "--quota-mb=6"});
  EXPECT_EQ(state(), "enable\t-\n");
  EXPECT_TRUE(has(peerKeys(), laptop));

  // The test expects 5000000 bytes to count as having reached a 5 MB quota, so lowering to 5
  // disables the laptop again without a separate enforce.
  ok({"package", "set", "--name=small", "--quota-mb=5"});
  EXPECT_EQ(state(), "disable\tquota\n") << "a lower quota switches off within the command";
  EXPECT_FALSE(has(peerKeys(), laptop));
  // With no package there is no quota, so clearing the package lifts the quota's disable.
  ok({"account", "setPackage", "--username=alice", "--package="});
  EXPECT_EQ(state(), "enable\t-\n");
  EXPECT_TRUE(has(peerKeys(), laptop));
  // Each switch is audited in order, whether it came from enforce or from a package command.
  EXPECT_EQ(text("SELECT action FROM audit_log WHERE action LIKE 'quota.%' ORDER BY id"),
            "quota.disable\nquota.enable\nquota.disable\nquota.enable\n");
}

// Speed caps appear as tc classes on wg0: a 1000 kbps package gives an htb class at 1Mbit, and
// deleting the only capped account removes both the class and the ifb-wg0 device.
TEST_F(AccountsLive, PackageCapsFollowSetAndDelete) {
  ok({"package", "create", "--name=capped", "--down-kbps=1000", "--up-kbps=1000"});
  ok({"account", "create", "--username=alice", "--email=alice@x", "--package=capped"});
  ok({"device", "create", "--name=laptop", "--account=alice"});
  auto classes = [] { return runProgram({"tc", "class", "show", "dev", "wg0"}).out; };
  ASSERT_TRUE(has(classes(), "class htb 1:a root prio 0 rate 1Mbit ceil 1Mbit")) << classes();
  // Changing the download speed rewrites the existing class to 3Mbit.
  ok({"package", "set", "--name=capped", "--down-kbps=3000"});
  EXPECT_TRUE(has(classes(), "class htb 1:a root prio 0 rate 3Mbit ceil 3Mbit")) << classes();
  ok({"account", "delete", "--username=alice"});
  EXPECT_FALSE(has(classes(), "1:a")) << classes();
  // ip link show exits with a non-zero status when ifb-wg0 does not exist.
  EXPECT_NE(runProgram({"ip", "link", "show", "dev", "ifb-wg0"}).status, 0)
      << "no upload cap is left to shape";
}

}  // namespace
}  // namespace quorix::testing
