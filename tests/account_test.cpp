// Accounts and packages through the real binary and a real database, for
// the commands that leave the live network alone (the others are in
// account_live_test.cpp).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "core/secret/secret.h"
#include "support/rig.h"
#include "support/run.h"

namespace quorix::testing {
namespace {

using nlohmann::json;

// No database listens here: a command that answers anything but
// "connection_failed" decided before opening one.
const std::map<std::string, std::string> kNoDatabase = {{"QUORIX_DB_HOST", "127.0.0.1"},
                                                        {"QUORIX_DB_PORT", "1"}};

// Fixture for commands that touch only the database: each test starts on a migrated schema, and
// the helpers run the binary, read its replies or write rows directly.
class Accounts : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    // Migration is skipped when the base fixture already skipped the test or failed fatally.
    if (IsSkipped() || HasFatalFailure()) return;
    migrate();
  }
  // Runs the binary with JSON output forced first and extra environment variables for the child,
  // which the tests use to point it at a port where no database listens.
  json run(std::vector<std::string> args, const std::map<std::string, std::string>& env = {}) {
    args.insert(args.begin(), "--output=json");
    RunResult r = quorix(args, "", env);
    return json::parse(r.out, nullptr, false);
  }
  static std::string key(const json& j) {
    return j.value("success", false) ? "ok" : j["errors"].value("key", "?");
  }
  // Checks that the reply succeeded without stopping the test, then returns the first result row
  // of the given resource.
  json row(const json& j, const std::string& resource) {
    EXPECT_EQ(key(j), "ok") << j.dump();
    return j["results"][resource][0];
  }
  std::string createAccount(const std::string& name, const std::string& extra = "") {
    std::vector<std::string> args = {"account", "create", "--username=" + name,
                                     "--email=" + name + "@example.net"};
    if (!extra.empty()) args.push_back(extra);
    return key(run(args));
  }
  // Inserts a device row without running a command. The key is padded with 'k' to 44 characters:
  // for id "d1" that is 41 'k', then "d1", then "=". The id must be at most 43 characters, and the
  // same string fills all three key columns.
  void addDevice(const std::string& id, const std::string& account, int host) {
    std::string key = std::string(43 - id.size(), 'k') + id + "=";
    db().exec(
        "INSERT INTO devices (id, account_id, name, address, public_key, private_key,"
        " preshared_key) VALUES (?, ?, ?, ?, ?, ?, ?)",
        {id, account, "dev-" + id, "10.8.0." + std::to_string(host), key, key, key});
  }
  void addRule(const std::string& id, const std::string& scope, const std::string& scopeId) {
    db().exec(
        "INSERT INTO access_rules (id, scope, scope_id, ip, action) VALUES (?, ?, ?, ?, 'deny')",
        {id, scope, scopeId, "10.99.1." + std::to_string(++rules_)});
  }
  // An empty string when no row matches, which tests use to prove that nothing was created.
  std::string accountId(const std::string& username) {
    std::string t = text("SELECT id FROM accounts WHERE username = '" + username + "'");
    return t.empty() ? "" : t.substr(0, 36);
  }
  int rules_ = 0;
};

// Creating an account returns a generated password once in the reply and stores only a bcrypt hash
// of it.
TEST_F(Accounts, CreateShowsThePasswordOnceAndStoresItsHash) {
  json made = run({"account", "create", "--username=alice",
                   "--email=Alice Liddell <alice@example.net>", "--package="});
  json r = row(made, "account");
  std::string pw = r["password"];
  // Only a lower bound on the generated password's length is fixed: at least 20 characters.
  EXPECT_GE(pw.size(), 20u);
  EXPECT_EQ(r["username"], "alice");
  EXPECT_EQ(r["email"], "Alice Liddell <alice@example.net>");
  EXPECT_EQ(r["package"], "");
  EXPECT_EQ(r["state"], "enable");
  EXPECT_EQ(r["id"], accountId("alice"));
  EXPECT_EQ(text("SELECT email, state, package_id IS NULL FROM accounts"),
            "Alice Liddell <alice@example.net>\tenable\t1\n")
      << "the e-mail is stored exactly as entered";
  // A bcrypt hash is 60 characters long; the $2b$10$ prefix names the variant and a cost of 10.
  std::string hash = text("SELECT password FROM accounts").substr(0, 60);
  EXPECT_EQ(hash.substr(0, 7), "$2b$10$");
  EXPECT_TRUE(secret::checkPassword(pw, hash));
  EXPECT_EQ(text("SELECT action, target, detail FROM audit_log"),
            "account.create\talice\tpackage=\n");

  // Text mode prints the password inside a fixed sentence; only the start and the end are checked,
  // since the password differs on every run.
  RunResult textMode = quorix({"account", "create", "--username=bob", "--email=bob@x"});
  EXPECT_EQ(textMode.status, 0);
  EXPECT_EQ(textMode.out.rfind("account \"bob\" (bob@x) created \u2014 password: ", 0), 0u)
      << textMode.out;
  EXPECT_TRUE(textMode.out.ends_with(" (shown once, store it now)\n")) << textMode.out;

  json list = run({"account", "list"});
  ASSERT_EQ(list["results"]["accounts"].size(), 2u);
  // The list never carries a password field, not even the hash.
  for (const auto& item : list["results"]["accounts"]) EXPECT_FALSE(item.contains("password"));
}

// A clash on the username, in any letter case, or on the email gives the same key, message and
// conflict code, and no second row.
TEST_F(Accounts, DuplicatesAreOneConflict) {
  ASSERT_EQ(createAccount("alice"), "ok");
  struct Case {
    std::string username, email;
  } cases[] = {{"alice", "other@example.net"},
               {"ALICE", "other@example.net"},
               {"other", "alice@example.net"}};
  for (const auto& c : cases) {
    json j = run({"account", "create", "--username=" + c.username, "--email=" + c.email});
    EXPECT_EQ(key(j), "account_already_exists") << c.username;
    EXPECT_EQ(j["errors"]["msg"], "an account with this username or email already exists");
    EXPECT_EQ(j["errors"]["code"], "conflict");
  }
  EXPECT_EQ(text("SELECT COUNT(*) FROM accounts"), "1\n");
}

// An absent --package means the "default" package when there is one; a
// given one, even empty, is taken as it is.
TEST_F(Accounts, TheDefaultPackageRule) {
  // Created before any package named default exists, so this account gets no package even though
  // --package is absent.
  EXPECT_EQ(createAccount("before"), "ok");
  ASSERT_EQ(key(run({"package", "create", "--name=default"})), "ok");
  ASSERT_EQ(key(run({"package", "create", "--name=basic"})), "ok");
  struct Case {
    std::string user, flag, wantPackage;
  } cases[] = {
      {"nodefault", "", "default"},
      {"explicitnone", "--package=", ""},
      {"named", "--package=basic", "basic"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"account", "create", "--username=" + c.user,
                                     "--email=" + c.user + "@x"};
    // An empty flag leaves --package out entirely, which is what lets the default apply.
    if (!c.flag.empty()) args.push_back(c.flag);
    json r = row(run(args), "account");
    EXPECT_EQ(r["package"], c.wantPackage) << c.user;
    // The database agrees with the reply: the LEFT JOIN keeps accounts without a package, and
    // COALESCE turns the missing name into an empty string.
    EXPECT_EQ(text("SELECT COALESCE(p.name, '') FROM accounts a LEFT JOIN packages p"
                   " ON p.id = a.package_id WHERE a.username = '" +
                   c.user + "'"),
              c.wantPackage + "\n")
        << c.user;
  }
  EXPECT_EQ(text("SELECT package_id IS NULL FROM accounts WHERE username = 'before'"), "1\n");
  // Audit details in creation order: before, nodefault, explicitnone, named.
  EXPECT_EQ(text("SELECT detail FROM audit_log WHERE action = 'account.create' ORDER BY id"),
            "package=\npackage=default\npackage=\npackage=basic\n");

  // An unknown package name refuses the whole create.
  json ghost = run({"account", "create", "--username=ghosted", "--email=g@x", "--package=ghost"});
  EXPECT_EQ(key(ghost), "package_not_found");
  EXPECT_EQ(ghost["errors"]["msg"], "no package with that name");
  EXPECT_EQ(accountId("ghosted"), "") << "a refused package creates nothing";
}

// Run against kNoDatabase, valid input gets as far as the connection and fails there, while
// invalid input is refused before any connection is made.
TEST_F(Accounts, NamesAndAddressesAreCheckedBeforeTheDatabase) {
  const std::string usernameMsg =
      "username must be 1-50 characters: letters, digits, dash, underscore";
  // 50 characters pass and 51 fail, and non-ASCII bytes in a username are refused. The last case
  // is wrong in both fields and expects the username error, so the username is checked first.
  struct Case {
    std::string username, email, want;
  } cases[] = {
      {std::string(50, 'a'), "a@x", "connection_failed"},
      {"A-z_09", "Name <a@x>", "connection_failed"},
      {std::string(51, 'a'), "a@x", "invalid_username"},
      {"", "a@x", "invalid_username"},
      {"with space", "a@x", "invalid_username"},
      {"with.dot", "a@x", "invalid_username"},
      {"j\xc3\xb6rg", "a@x", "invalid_username"},
      {"ok", "", "invalid_email"},
      {"ok", "a@x, b@y", "invalid_email"},
      {"ok", "not-an-address", "invalid_email"},
      {"a.b", "bad", "invalid_username"},
  };
  for (const auto& c : cases) {
    json j =
        run({"account", "create", "--username=" + c.username, "--email=" + c.email}, kNoDatabase);
    EXPECT_EQ(key(j), c.want) << c.username << " " << c.email;
    if (c.want == "invalid_username") {
      EXPECT_EQ(j["errors"]["msg"], usernameMsg);
    }
    if (c.want == "invalid_email") {
      EXPECT_EQ(j["errors"]["msg"], "--email must be a valid email address");
    }
  }
  // With the real database the 50-character username is created.
  EXPECT_EQ(createAccount(std::string(50, 'z')), "ok");
}

// The list counts devices and reads only this month's usage across the full unsigned 64-bit range.
TEST_F(Accounts, ListCountsDevicesAndThisMonthsUsage) {
  ASSERT_EQ(key(run({"package", "create", "--name=basic", "--max-devices=3", "--quota-mb=500"})),
            "ok");
  ASSERT_EQ(createAccount("alice", "--package=basic"), "ok");
  ASSERT_EQ(createAccount("bob"), "ok");
  std::string alice = accountId("alice");
  addDevice("d1", alice, 2);
  addDevice("d2", alice, 3);
  // Beyond a signed 64-bit number: the usage is read unsigned.
  db().exec(
      "INSERT INTO account_usage (account_id, month, bytes) VALUES"
      " (?, CURDATE() - INTERVAL (DAYOFMONTH(CURDATE()) - 1) DAY, 18446744073709551615),"
      " (?, CURDATE() - INTERVAL (DAYOFMONTH(CURDATE()) - 1) DAY - INTERVAL 1 MONTH, 7)",
      {alice, accountId("bob")});
  // alice has the largest unsigned 64-bit usage this month; bob has only 7 bytes dated a month
  // earlier, so his current usage must read 0.
  json list = run({"account", "list"});
  ASSERT_EQ(key(list), "ok") << list.dump();
  const json& rows = list["results"]["accounts"];
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["username"], "alice");
  EXPECT_EQ(rows[0]["devices"], 2);
  EXPECT_EQ(rows[0]["package"], "basic");
  EXPECT_EQ(rows[0]["max_devices"], 3);
  EXPECT_EQ(rows[0]["quota_mb"], 500);
  EXPECT_EQ(rows[0]["used_bytes"].get<unsigned long long>(), 18446744073709551615ull);
  EXPECT_EQ(rows[0]["state"], "enable");
  // Timestamps are printed in UTC with a trailing Z.
  EXPECT_EQ(rows[0]["created_at"].get<std::string>().back(), 'Z');
  EXPECT_EQ(rows[1]["username"], "bob");
  EXPECT_EQ(rows[1]["package"], "");
  EXPECT_EQ(rows[1]["max_devices"], 0);
  EXPECT_EQ(rows[1]["used_bytes"], 0) << "last month's usage is not this month's";
  // Text mode prints the username, email, device count and state of each account, separated by
  // tabs.
  RunResult t = quorix({"account", "list"});
  EXPECT_EQ(t.out,
            "alice\talice@example.net\t2 device(s)\tenable\n"
            "bob\tbob@example.net\t0 device(s)\tenable\n");
}

// Resetting replaces the password hash and clears the login brake: the failure count returns to 0
// and the lock time to NULL.
TEST_F(Accounts, ResetPasswordReplacesItAndLiftsTheLoginBrake) {
  ASSERT_EQ(createAccount("alice"), "ok");
  std::string old = text("SELECT password FROM accounts");
  // Simulates a locked account: five failures and a lock that runs an hour ahead.
  db().exec("UPDATE accounts SET login_failures = 5, login_locked_until = NOW() + INTERVAL 1 HOUR");
  json reset = run({"account", "resetPassword", "--username=alice"});
  json r = row(reset, "account");
  EXPECT_EQ(r["username"], "alice");
  std::string pw = r["password"];
  std::string hash = text("SELECT password FROM accounts").substr(0, 60);
  // old still carries the row's trailing newline, so the new hash gets one added before the two
  // are compared.
  EXPECT_NE(hash + "\n", old);
  EXPECT_TRUE(secret::checkPassword(pw, hash));
  EXPECT_EQ(text("SELECT login_failures, login_locked_until IS NULL FROM accounts"), "0\t1\n");
  // The audit action is account.passwordReset, found here by its suffix.
  EXPECT_EQ(text("SELECT action, target, detail FROM audit_log WHERE action LIKE '%Reset'"),
            "account.passwordReset\talice\t\n");

  json ghost = run({"account", "resetPassword", "--username=ghost"});
  EXPECT_EQ(key(ghost), "account_not_found");
  EXPECT_EQ(ghost["errors"]["msg"], "no account with that username");
  RunResult t = quorix({"account", "resetPassword", "--username=alice"});
  EXPECT_EQ(t.out.rfind("password of \"alice\" reset \u2014 new password: ", 0), 0u) << t.out;
}

// Checks run on the name first, then the quota, the device cap and the speeds, and the first
// failure decides the key; against kNoDatabase a fully valid set reaches connection_failed.
TEST_F(Accounts, PackageCreateChecksNameThenNumbersInOrder) {
  const std::string nameMsg = "name must be 1-50 characters: letters, digits, dash, underscore";
  struct Case {
    std::vector<std::string> flags;
    std::string want;
  } cases[] = {
      {{"--name=" + std::string(51, 'p'), "--quota-mb=-1"}, "invalid_name"},
      {{"--name=a.b"}, "invalid_name"},
      {{"--name=a b"}, "invalid_name"},
      {{"--name=\xc3\xa9t\xc3\xa9"}, "invalid_name"},
      {{"--name=p", "--quota-mb=-1", "--max-devices=0", "--down-kbps=-1"}, "invalid_quota"},
      {{"--name=p", "--quota-mb=100000001"}, "invalid_quota"},
      {{"--name=p", "--max-devices=0", "--down-kbps=-1"}, "invalid_max_devices"},
      {{"--name=p", "--max-devices=1001"}, "invalid_max_devices"},
      {{"--name=p", "--down-kbps=10000001"}, "invalid_rate"},
      {{"--name=p", "--up-kbps=-1"}, "invalid_rate"},
      {{"--name=" + std::string(50, 'p'), "--quota-mb=100000000", "--max-devices=1000",
        "--down-kbps=10000000", "--up-kbps=10000000"},
       "connection_failed"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"package", "create"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    json j = run(args, kNoDatabase);
    EXPECT_EQ(key(j), c.want) << c.flags[0] << " " << c.flags.back();
    if (c.want == "invalid_name") {
      EXPECT_EQ(j["errors"]["msg"], nameMsg);
    }
  }
  // These refusals are checked against the real database for their messages; they come before any
  // write.
  json msgs = run({"package", "create", "--name=p", "--quota-mb=-1"});
  EXPECT_EQ(msgs["errors"]["msg"], "the quota is in MB per month, between 0 (none) and 100000000");
  msgs = run({"package", "create", "--name=p", "--max-devices=0"});
  EXPECT_EQ(msgs["errors"]["msg"], "--max-devices must be between 1 and 1000");
  msgs = run({"package", "create", "--name=p", "--up-kbps=10000001"});
  EXPECT_EQ(msgs["errors"]["msg"], "speeds are in kbit/s, between 0 (unlimited) and 10000000");

  // Every upper bound is accepted and stored unchanged.
  json made = run({"package", "create", "--name=" + std::string(50, 'p'), "--quota-mb=100000000",
                   "--max-devices=1000", "--down-kbps=10000000", "--up-kbps=10000000"});
  json r = row(made, "package");
  EXPECT_EQ(r["max_devices"], 1000);
  EXPECT_EQ(r["quota_mb"], 100000000);
  EXPECT_EQ(r["down_kbps"], 10000000);
  EXPECT_EQ(r["id"].get<std::string>().size(), 36u);
  EXPECT_EQ(text("SELECT max_devices, down_kbps, up_kbps, quota_mb FROM packages"),
            "1000\t10000000\t10000000\t100000000\n");
}

// Omitted flags give 1 device, unlimited speeds and no quota; names clash in any letter case; each
// create is audited with all four numbers.
TEST_F(Accounts, PackageCreateDefaultsDuplicatesAndAudit) {
  RunResult t = quorix({"package", "create", "--name=basic"});
  EXPECT_EQ(t.out, "package \"basic\" created\n");
  EXPECT_EQ(text("SELECT max_devices, down_kbps, up_kbps, quota_mb FROM packages"), "1\t0\t0\t0\n");
  for (const char* name : {"basic", "BASIC"}) {
    json j = run({"package", "create", std::string("--name=") + name});
    EXPECT_EQ(key(j), "package_already_exists") << name;
    EXPECT_EQ(j["errors"]["msg"], "a package with this name already exists");
  }
  ASSERT_EQ(key(run({"package", "create", "--name=pro", "--max-devices=5", "--down-kbps=2000",
                     "--up-kbps=500", "--quota-mb=10000"})),
            "ok");
  EXPECT_EQ(text("SELECT target, detail FROM audit_log WHERE action = 'package.create'"
                 " ORDER BY id"),
            "basic\tdevices=1 down=0 up=0 quota=0\npro\tdevices=5 down=2000 up=500 quota=10000\n");
}

// The package list counts, per package, the accounts on it, their devices and its package-scoped
// rules.
TEST_F(Accounts, PackageListCountsAccountsDevicesAndRules) {
  ASSERT_EQ(key(run({"package", "create", "--name=pro", "--max-devices=5", "--down-kbps=2000",
                     "--up-kbps=500"})),
            "ok");
  ASSERT_EQ(key(run({"package", "create", "--name=basic"})), "ok");
  ASSERT_EQ(createAccount("alice", "--package=pro"), "ok");
  ASSERT_EQ(createAccount("bob", "--package=pro"), "ok");
  // carol is created while no default package exists, so she and her device d3 belong to no
  // package.
  ASSERT_EQ(createAccount("carol"), "ok");
  addDevice("d1", accountId("alice"), 2);
  addDevice("d2", accountId("bob"), 3);
  addDevice("d3", accountId("carol"), 4);
  std::string pro = text("SELECT id FROM packages WHERE name = 'pro'").substr(0, 36);
  addRule("r1", "package", pro);
  addRule("r2", "package", pro);
  // A device-scoped rule does not count toward the package, which leaves pro with 2 rules.
  addRule("r3", "device", "d1");
  json list = run({"package", "list"});
  ASSERT_EQ(key(list), "ok") << list.dump();
  const json& rows = list["results"]["packages"];
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["name"], "basic");
  EXPECT_EQ(rows[0]["accounts"], 0);
  EXPECT_EQ(rows[1]["name"], "pro");
  EXPECT_EQ(rows[1]["accounts"], 2);
  EXPECT_EQ(rows[1]["devices"], 2);
  EXPECT_EQ(rows[1]["rules"], 2);
  EXPECT_EQ(rows[1]["down_kbps"], 2000);
  EXPECT_EQ(rows[1]["id"], pro);
  // Text mode shows the device cap, the down and up speeds in kbit/s, and the account count.
  RunResult t = quorix({"package", "list"});
  EXPECT_EQ(t.out,
            "basic\t1 device(s)\t\u21930 \u21910 kbit/s\t0 account(s)\n"
            "pro\t5 device(s)\t\u21932000 \u2191500 kbit/s\t2 account(s)\n");
}

// A package still in use is refused with the number of accounts in its message; once it is free,
// its delete removes only its own rules.
TEST_F(Accounts, PackageDeleteRefusesWhileInUseAndTakesItsRules) {
  ASSERT_EQ(key(run({"package", "create", "--name=pro"})), "ok");
  ASSERT_EQ(key(run({"package", "create", "--name=basic"})), "ok");
  ASSERT_EQ(createAccount("alice", "--package=pro"), "ok");
  ASSERT_EQ(createAccount("bob", "--package=pro"), "ok");
  std::string pro = text("SELECT id FROM packages WHERE name = 'pro'").substr(0, 36);
  std::string basic = text("SELECT id FROM packages WHERE name = 'basic'").substr(0, 36);
  addRule("r1", "package", pro);
  addRule("r2", "package", basic);
  json inUse = run({"package", "delete", "--name=pro"});
  EXPECT_EQ(key(inUse), "package_in_use");
  EXPECT_EQ(inUse["errors"]["code"], "conflict");
  EXPECT_EQ(inUse["errors"]["msg"], "2 account(s) still use this package");
  EXPECT_EQ(text("SELECT id FROM access_rules ORDER BY id"), "r1\nr2\n");

  // Detaches both accounts directly so that the next delete finds the package unused.
  db().exec("UPDATE accounts SET package_id = NULL");
  RunResult t = quorix({"package", "delete", "--name=pro"});
  EXPECT_EQ(t.out, "package \"pro\" deleted\n");
  EXPECT_EQ(text("SELECT name FROM packages"), "basic\n");
  EXPECT_EQ(text("SELECT id FROM access_rules"), "r2\n") << "only the package's own rules go";
  EXPECT_EQ(text("SELECT action, target, detail FROM audit_log WHERE action = 'package.delete'"),
            "package.delete\tpro\t\n");
  EXPECT_EQ(key(run({"package", "delete", "--name=pro"})), "package_not_found");
}

// A delete that fails half-way keeps the package and every rule.
TEST_F(Accounts, PackageDeleteRollsBackAsAWhole) {
  ASSERT_EQ(key(run({"package", "create", "--name=pro"})), "ok");
  std::string pro = text("SELECT id FROM packages").substr(0, 36);
  addRule("r1", "package", pro);
  // A trigger on packages makes the row delete fail; the package-scoped rule still being there
  // shows that any rule removal by the same command was rolled back.
  db().exec(
      "CREATE TRIGGER refuse_package_delete BEFORE DELETE ON packages FOR EACH ROW"
      " SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused by the test'");
  json j = run({"package", "delete", "--name=pro"});
  EXPECT_EQ(key(j), "delete_failed");
  // The database's own message is passed through in the reply.
  EXPECT_NE(j["errors"]["msg"].get<std::string>().find("refused by the test"), std::string::npos);
  EXPECT_EQ(text("SELECT id FROM access_rules"), "r1\n");
  EXPECT_EQ(text("SELECT COUNT(*) FROM packages"), "1\n");
  EXPECT_EQ(text("SELECT COUNT(*) FROM audit_log WHERE action = 'package.delete'"), "0\n");
}

// An account subscribing while the package is being deleted: the delete
// waits for the subscription and then refuses, rules untouched. Checking
// and deleting apart would see no subscriber, drop the rules, and then fail
// on the foreign key with the rules already gone.
TEST_F(Accounts, PackageDeleteWaitsForASubscriptionInProgress) {
  ASSERT_EQ(key(run({"package", "create", "--name=pro"})), "ok");
  ASSERT_EQ(createAccount("alice", "--package="), "ok");
  std::string pro = text("SELECT id FROM packages").substr(0, 36);
  addRule("r1", "package", pro);
  // A second connection, apart from the one the binary opens, holds an open transaction that
  // points alice at pro, which keeps her row locked until the commit.
  store::Db other = store::open();
  std::optional<store::Transaction> subscribing;
  // emplace starts the transaction on that connection; the optional lets the test commit it at a
  // chosen moment.
  subscribing.emplace(other);
  other.exec("UPDATE accounts SET package_id = ? WHERE username = 'alice'", {pro});
  // The binary runs the delete on another thread so the test can watch it block.
  auto deleting = std::async(std::launch::async, [this] {
    return run({"package", "delete", "--name=pro"});
  });
  EXPECT_EQ(deleting.wait_for(std::chrono::milliseconds(700)), std::future_status::timeout)
      << "the delete must wait for the subscription's lock";
  // Once the commit lands, the delete goes on and finds one subscriber.
  subscribing->commit();
  json j = deleting.get();
  EXPECT_EQ(key(j), "package_in_use") << j.dump();
  EXPECT_EQ(j["errors"]["msg"], "1 account(s) still use this package");
  EXPECT_EQ(text("SELECT id FROM access_rules"), "r1\n");
  EXPECT_EQ(text("SELECT COUNT(*) FROM packages"), "1\n");
}

// A delete that fails half-way leaves the account, its devices and their
// rules as they were, and nothing is audited.
TEST_F(Accounts, AccountDeleteIsAllOrNothing) {
  ASSERT_EQ(createAccount("alice"), "ok");
  addDevice("d1", accountId("alice"), 2);
  addRule("r1", "device", "d1");
  db().exec(
      "CREATE TRIGGER refuse_account_delete BEFORE DELETE ON accounts FOR EACH ROW"
      " SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused by the test'");
  json j = run({"account", "delete", "--username=alice"});
  EXPECT_EQ(key(j), "delete_failed");
  EXPECT_EQ(j["errors"]["code"], "db_error");
  EXPECT_EQ(text("SELECT COUNT(*) FROM accounts"), "1\n");
  EXPECT_EQ(text("SELECT id FROM devices"), "d1\n");
  EXPECT_EQ(text("SELECT id FROM access_rules"), "r1\n");
  EXPECT_EQ(text("SELECT COUNT(*) FROM audit_log WHERE action = 'account.delete'"), "0\n");
  // An unknown username is refused with account_not_found.
  EXPECT_EQ(key(run({"account", "delete", "--username=ghost"})), "account_not_found");
}

}  // namespace
}  // namespace quorix::testing
