// Access rules on real traffic: `access add` and `access remove` reload the
// server node's table, and a device in the cli node pings two addresses of
// the lan node through its tunnel.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <nlohmann/json.hpp>

#include "support/live.h"

namespace quorix::testing {
namespace {

using nlohmann::json;

// SetUp adds kSecond to the lan node's eth0, so the device has two destinations to test.
const std::string kFirst = "10.99.1.2", kSecond = "10.99.1.3";

class AccessLive : public LiveNetwork {
 protected:
  void SetUp() override {
    LiveNetwork::SetUp();
    // A skipped or failed base setup returns before any address is added or row inserted.
    if (IsSkipped() || HasFatalFailure()) return;
    inNode("lan", {"ip", "addr", "add", kSecond + "/24", "dev", "eth0"});
    // A limit of five devices leaves room for the laptop and the phone created by the tests.
    db().exec("INSERT INTO packages (id, name, max_devices) VALUES ('p1', 'basic', 5)");
    db().exec(
        "INSERT INTO accounts (id, username, email, password, package_id) VALUES"
        " ('a1', 'alice', 'a@x', '-', 'p1')");
  }
  void TearDown() override {
    // Removing kSecond lets the next test's SetUp add it again, since ip refuses an address that
    // is already present.
    inNode("lan", {"ip", "addr", "del", kSecond + "/24", "dev", "eth0"});
    LiveNetwork::TearDown();
  }
  std::string add(const std::string& owner, const std::string& ip, const std::string& action) {
    json j = ok({"access", "add", owner, "--ip=" + ip, "--action=" + action});
    // Returns the new rule's id for a later remove, or "" when the reply carries none.
    return j["results"]["access"][0].value("id", "");
  }
  void remove(const std::string& id) { ok({"access", "remove", "--id=" + id}); }
  // Which of the two lan addresses the device in cli reaches.
  std::string reaches() {
    // Each ping maps to a word, so "first -" means only kFirst answered.
    return std::string(ping("cli", kFirst) ? "first" : "-") + " " +
           (ping("cli", kSecond) ? "second" : "-");
  }
  static std::string table() { return runProgram({"nft", "list", "table", "inet", "quorix"}).out; }
};

TEST_F(AccessLive, PackageDenyHoldsForEachOfItsDevices) {
  ok({"device", "create", "--name=laptop", "--account=alice"});
  ok({"device", "create", "--name=phone", "--account=alice"});
  std::string deny = add("--package=basic", kFirst, "deny");
  for (const char* device : {"laptop", "phone"}) {
    SCOPED_TRACE(device);
    tunnel("cli", device);
    EXPECT_EQ(reaches(), "- second");
    // Taking wg0 down before the next device lets tunnel bring up a fresh interface with that
    // device's keys.
    inNode("cli", {"wg-quick", "down", "wg0"});
  }
  remove(deny);
  tunnel("cli", "phone");
  EXPECT_EQ(reaches(), "first second");
}

TEST_F(AccessLive, AllowGroupsIntersectAndDenyWins) {
  ok({"device", "create", "--name=laptop", "--account=alice"});
  tunnel("cli", "laptop");
  ASSERT_EQ(reaches(), "first second");

  std::string own = add("--device=laptop", kFirst, "allow");
  // A device allow rule limits the device to the listed destinations, so kSecond stops answering.
  EXPECT_EQ(reaches(), "first -") << "only the device's destinations";
  // Both groups must let a destination through: the package's block alone
  // would take the second address.
  std::string block = add("--package=basic", "10.99.1.0/24", "allow");
  // The package allows the whole /24, but the device's own allow still limits it to kFirst.
  EXPECT_EQ(reaches(), "first -");
  remove(own);
  EXPECT_EQ(reaches(), "first second");
  std::string deny = add("--device=laptop", kSecond, "deny");
  // The deny takes kSecond out even though the package's allowed block covers it.
  EXPECT_EQ(reaches(), "first -") << "a deny inside an allowed block";
  remove(deny);
  remove(block);
  EXPECT_EQ(reaches(), "first second");
  // With every rule removed, the loaded table holds no forward chain.
  EXPECT_EQ(table().find("chain forward"), std::string::npos) << table();
}

TEST_F(AccessLive, RefusedReloadKeepsTheRowsAndTheTable) {
  ok({"device", "create", "--name=laptop", "--account=alice"});
  add("--package=basic", kFirst, "deny");
  const std::string rules = text("SELECT id, scope, ip, action FROM access_rules");
  const std::string journal = text("SELECT action, target, detail FROM audit_log ORDER BY id");
  const std::string loaded = table();
  ASSERT_NE(loaded.find("10.99.1.2"), std::string::npos) << loaded;

  // Only this test process and its children see the read-only /etc.
  ASSERT_EQ(::mount("/etc", "/etc", nullptr, MS_BIND, nullptr), 0);
  // The bind mount alone does not make /etc read-only; the remount with MS_RDONLY does. The write
  // of the ruleset under /etc then fails.
  ASSERT_EQ(::mount(nullptr, "/etc", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
  RunResult r = quorix(
      {"--output=json", "access", "add", "--device=laptop", "--ip=10.99.1.3", "--action=deny"});
  ::umount("/etc");
  // Passing false for allow_exceptions makes a non-JSON reply a discarded value instead of an
  // exception.
  json j = json::parse(r.out, nullptr, false);
  EXPECT_EQ(j["errors"].value("key", ""), "firewall_sync_failed") << r.out << r.err;
  EXPECT_EQ(j["errors"].value("msg", ""),
            "writing /etc/nftables-quorix.conf: Read-only file system");
  // A refused reload leaves the stored rules, the audit log and the kernel table as they were
  // before the add.
  EXPECT_EQ(text("SELECT id, scope, ip, action FROM access_rules"), rules);
  EXPECT_EQ(text("SELECT action, target, detail FROM audit_log ORDER BY id"), journal);
  EXPECT_EQ(table(), loaded);
}

}  // namespace
}  // namespace quorix::testing
