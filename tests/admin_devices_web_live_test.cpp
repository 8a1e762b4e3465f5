// The panel's devices, accounts and packages sections, installed and run
// as quorix-admin with its pool's hardening against a real broker, the
// database and the server node's wg0: an administrator's round through the
// pages in one PHP process (webapp/tests/admin_devices_test.php), then what
// it left in the database and the audit journal.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>

#include "config/config.h"
#include "support/broker_process.h"
#include "support/live.h"
#include "support/php_app.h"

namespace quorix::testing {
namespace {

namespace fs = std::filesystem;

// Fixture for the devices and accounts rounds: each test seeds rows through the command line,
// starts the broker, runs one PHP script against the installed panel, then reads back what the
// database and the audit journal hold.
class AdminDevicesWebLive : public LiveNetwork {
 protected:
  void SetUp() override {
    LiveNetwork::SetUp();
    // A skip or fatal failure in the base set-up leaves nothing to install onto, so the tool
    // checks and the install below only run on a ready rig.
    if (IsSkipped() || HasFatalFailure()) return;
    if (runProgram({"php", "-v"}).status != 0) GTEST_SKIP() << "php is not installed";
    if (!fs::exists("/usr/share/php/Twig/autoload.php"))
      GTEST_SKIP() << "Debian's php-twig is not installed";
    if (!getpwnam("quorix-admin")) GTEST_SKIP() << "the rig has no quorix-admin user";
    install();
    // Set after the install and before any test body runs, so every device the tests or the script
    // create sees this endpoint.
    config::set("WG_ENDPOINT", "10.99.0.1");
  }
  void TearDown() override {
    // broker_ stays -1 unless a test reached startBroker, so a test that failed earlier ends no
    // broker; the broker is ended, with 60 seconds allowed, before the base tear-down runs.
    if (broker_ > 0) endBroker(broker_, std::chrono::seconds(60));
    LiveNetwork::TearDown();
  }
  void install() { installAdminApp(); }
  // Creates an administrator through the command line and returns the password the answer carries,
  // or an empty string if it has none.
  std::string admin(const std::string& name) {
    json made = ok({"user", "create", "--username=" + name, "--email=" + name + "@example.net"});
    return made["results"]["user"][0].value("password", "");
  }
  pid_t broker_ = -1;
};

TEST_F(AdminDevicesWebLive, AnAdministratorManagesEveryAccountsDevices) {
  std::string ana = admin("ana");
  // duo allows two devices, which zoe's desk and the phone the script creates for her reach.
  ok({"package", "create", "--name=duo", "--max-devices=2"});
  ok({"account", "create", "--username=zoe", "--email=zoe@example.net", "--package=duo"});
  // max is given an empty --package, unlike zoe, so tablet sits on an account outside duo.
  ok({"account", "create", "--username=max", "--email=max@example.net", "--package="});
  ok({"device", "create", "--name=desk", "--account=zoe"});
  ok({"device", "create", "--name=tablet", "--account=max"});
  // Started only after every seed row exists.
  broker_ = startBroker();

  runPhpChecks("admin", {"admin_devices_test.php", "/quorix/webapp/admin", ana, "devices"}, 240);

  // IFNULL turns absent values into markers: '' for no disabler, -1 for no rate, 0 for no quota.
  // Traced through the journal below: phone was created and then renamed, so it shows here as
  // laptop; laptop ends disabled by admin with 2000 down, no up rate and a 500 quota; desk was
  // deleted and tablet never touched.
  EXPECT_EQ(text("SELECT d.name, a.username, d.state, IFNULL(d.disabled_by, ''),"
                 " IFNULL(d.down_kbps, -1), IFNULL(d.up_kbps, -1), IFNULL(d.quota_mb, 0)"
                 " FROM devices d JOIN accounts a ON a.id = d.account_id ORDER BY d.name"),
            "laptop\tzoe\tdisable\tadmin\t2000\t-1\t500\n"
            "tablet\tmax\tenable\t\t-1\t-1\t0\n");
  // The note is expected exactly as typed, markup included, so the stored value is not escaped.
  EXPECT_EQ(text("SELECT ip, action, IFNULL(note, '') FROM access_rules WHERE scope = 'device'"),
            "198.51.100.0/24\tdeny\t<b>ads</b>\n");
  // Every change is recorded as the administrator, from the visitor's address.
  EXPECT_EQ(text("SELECT actor, ip, action, target FROM audit_log WHERE actor = 'admin:ana'"
                 " AND action LIKE 'device.%' AND action <> 'device.config' ORDER BY id"),
            "admin:ana\t192.0.2.9\tdevice.create\tphone\n"
            "admin:ana\t192.0.2.9\tdevice.rename\tphone\n"
            "admin:ana\t192.0.2.9\tdevice.disable\tlaptop\n"
            "admin:ana\t192.0.2.9\tdevice.enable\tlaptop\n"
            "admin:ana\t192.0.2.9\tdevice.disable\tlaptop\n"
            "admin:ana\t192.0.2.9\tdevice.rate\tlaptop\n"
            "admin:ana\t192.0.2.9\tdevice.quota\tlaptop\n"
            "admin:ana\t192.0.2.9\tdevice.delete\tdesk\n");
}

// The accounts section's round: zoe and her desk are seeded, and the script creates, changes and
// deletes accounts and packages around them.
TEST_F(AdminDevicesWebLive, AnAdministratorManagesAccountsAndPackages) {
  std::string ana = admin("ana");
  ok({"package", "create", "--name=default", "--max-devices=3"});
  ok({"account", "create", "--username=zoe", "--email=zoe@example.net"});
  ok({"device", "create", "--name=desk", "--account=zoe"});
  broker_ = startBroker();

  runPhpChecks("admin", {"admin_devices_test.php", "/quorix/webapp/admin", ana, "accounts"}, 240);

  // cat's address is stored with its display name as typed; bob has no package, which the LEFT
  // JOIN shows as ''.
  EXPECT_EQ(text("SELECT a.username, a.email, IFNULL(p.name, '') FROM accounts a"
                 " LEFT JOIN packages p ON p.id = a.package_id ORDER BY a.username"),
            "amy\tamy@example.net\tbasic\n"
            "bob\tbob@example.net\t\n"
            "cat\tCat <cat@example.net>\tbasic\n");
  // basic holds the values package.set gave it, default keeps the zeros it was created with, and
  // spare, created and deleted in the round, is gone.
  EXPECT_EQ(
      text("SELECT name, max_devices, down_kbps, up_kbps, quota_mb FROM packages ORDER BY name"),
      "basic\t2\t2000\t500\t100\n"
      "default\t3\t0\t0\t0\n");
  // zoe was deleted in the round and no device remains, desk included.
  EXPECT_EQ(text("SELECT COUNT(*) FROM devices"), "0\n");
  EXPECT_EQ(text("SELECT r.ip, r.action FROM access_rules r JOIN packages p ON p.id = r.scope_id"
                 " WHERE r.scope = 'package' AND p.name = 'basic'"),
            "192.0.2.0/24\tdeny\n");
  // The journal order is the round's order; a rename or reset names the account it acted on.
  EXPECT_EQ(text("SELECT action, target FROM audit_log WHERE actor = 'admin:ana'"
                 " AND (action LIKE 'account.%' OR action LIKE 'package.%') ORDER BY id"),
            "package.create\tbasic\n"
            "package.set\tbasic\n"
            "account.create\tamy\n"
            "account.create\tbob\n"
            "account.create\tcat\n"
            "account.setPackage\tamy\n"
            "account.passwordReset\tamy\n"
            "package.create\tspare\n"
            "package.delete\tspare\n"
            "account.delete\tzoe\n");
}

}  // namespace
}  // namespace quorix::testing
