// The customer space's pages, installed as tools/install lays them out and
// run as quorix-portal with its pool's hardening, against a real broker, the
// database and the server node's wg0: a visitor's whole round in one PHP
// session (webapp/tests/portal_test.php), then what it left in the database.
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

class PortalWebLive : public LiveNetwork {
 protected:
  // Each missing prerequisite (php, Debian's Twig, the quorix-portal user) skips the test instead
  // of failing it.
  void SetUp() override {
    LiveNetwork::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (runProgram({"php", "-v"}).status != 0) GTEST_SKIP() << "php is not installed";
    if (!fs::exists("/usr/share/php/Twig/autoload.php"))
      GTEST_SKIP() << "Debian's php-twig is not installed";
    if (!getpwnam("quorix-portal")) GTEST_SKIP() << "the rig has no quorix-portal user";
    install();
    // The broker's children read the configuration file, not the test's
    // environment.
    config::set("WG_ENDPOINT", "10.99.0.1");
  }
  // broker_ stays -1 unless a test started the broker, so only a started broker is ended, waiting
  // up to 60 seconds.
  void TearDown() override {
    if (broker_ > 0) endBroker(broker_, std::chrono::seconds(60));
    LiveNetwork::TearDown();
  }
  // Copies the shared code, the portal's parts and the PHP tests into /quorix/webapp, overwriting
  // files already there, so each run sees the current sources.
  void install() {
    const fs::path source = fs::path(QUORIX_TEST_DATA).parent_path() / "webapp";
    const auto recursive = fs::copy_options::recursive | fs::copy_options::overwrite_existing;
    fs::create_directories("/quorix/webapp/shared");
    fs::copy(source / "shared", "/quorix/webapp/shared", recursive);
    fs::create_directories("/quorix/webapp/portal/tests");
    for (const char* part : {"public", "handlers", "templates", "lib", "routes.php"})
      fs::copy(source / "portal" / part, fs::path("/quorix/webapp/portal") / part, recursive);
    fs::copy(source / "tests", "/quorix/webapp/portal/tests", recursive);
    // The session directory is owned by quorix-portal and limited to owner access, so the pages
    // running as that user can keep PHP sessions there.
    const std::string sessions = "/quorix/webapp/portal/sessions";
    fs::create_directories(sessions);
    passwd* pw = getpwnam("quorix-portal");
    ASSERT_EQ(chown(sessions.c_str(), pw->pw_uid, pw->pw_gid), 0);
    fs::permissions(sessions, fs::perms::owner_all);
  }
  // Creates the account through the real command and returns the password it generated, or "" if
  // the reply has none.
  std::string account(const std::string& name, const std::string& package) {
    json made = ok({"account", "create", "--username=" + name, "--email=" + name + "@example.net",
                    "--package=" + package});
    return made["results"]["account"][0].value("password", "");
  }
  pid_t broker_ = -1;
};

TEST_F(PortalWebLive, TheCustomerSpaceWordsWhatTheCommandsAnswer) {
  runPhpChecks("portal", {"portal_format_test.php", "/quorix/webapp/portal"});
}

TEST_F(PortalWebLive, ACustomerSignsInManagesOwnDevicesOnlyAndSignsOut) {
  // Package duo allows 2 devices with a 1000 MB quota. Alice gets it; the other accounts get an
  // empty --package value.
  ok({"package", "create", "--name=duo", "--max-devices=2", "--down-kbps=10000",
      "--quota-mb=1000"});
  std::string alice = account("alice", "duo"), carol = account("carol", "");
  std::string dave = account("dave", "");
  account("bob", "");
  ok({"device", "create", "--name=desk", "--account=alice"});
  ok({"device", "create", "--name=bobphone", "--account=bob"});
  // Bob's device is snapshotted, secrets included, before the visitor's session so that any change
  // made through the pages shows up afterwards.
  const std::string bobs = text(
      "SELECT id, state, public_key, private_key FROM devices"
      " WHERE name = 'bobphone'");
  // The download must be byte for byte what an operator gets.
  json printed = ok({"device", "config", "--name=desk"});
  // The operator's own config output for desk is the reference the PHP session compares the
  // portal's download against.
  writeFile("/quorix/webapp/portal/tests/desk.conf",
            printed["results"]["device_config"][0].value("config", "?"));
  // The broker starts only after all setup commands, right before the pages that depend on it.
  broker_ = startBroker();

  runPhpChecks("portal",
               {"portal_test.php", "/quorix/webapp/portal", alice, carol, dave,
                "/quorix/webapp/portal/tests/desk.conf"},
               180);

  EXPECT_EQ(text("SELECT id, state, public_key, private_key FROM devices WHERE name = 'bobphone'"),
            bobs)
      << "another account's device is untouched";
  // After the session alice still has only desk: devices the pages created and then deleted, or
  // that refused forms asked for, are gone or were never made.
  EXPECT_EQ(text("SELECT d.name FROM devices d JOIN accounts a ON a.id = d.account_id"
                 " WHERE a.username = 'alice' ORDER BY d.name"),
            "desk\n")
      << "only what the customer kept; nothing a refused form asked for";
  // Every action is recorded for the account, from the visitor's address.
  EXPECT_EQ(text("SELECT actor, ip, action, target FROM audit_log WHERE action IN"
                 " ('device.create', 'device.rename', 'device.delete') AND actor LIKE 'account:%'"
                 " ORDER BY id"),
            "account:alice\t192.0.2.9\tdevice.create\tlaptop\n"
            "account:alice\t192.0.2.9\tdevice.rename\tlaptop\n"
            "account:alice\t192.0.2.9\tdevice.delete\ttablet\n");
  // No successful login is recorded for carol, even though the session holds her correct password,
  // and exactly one 'account locked' failure is, from the visitor's address.
  EXPECT_EQ(text("SELECT ip, target, detail FROM audit_log WHERE action = 'login.success'"
                 " AND target = 'carol'"),
            "")
      << "the brake held against the right password";
  EXPECT_EQ(text("SELECT COUNT(*) FROM audit_log WHERE action = 'login.failure'"
                 " AND target = 'carol' AND detail = 'account locked' AND ip = '192.0.2.9'"),
            "1\n");
  EXPECT_NE(text("SELECT COUNT(*) FROM audit_log WHERE action = 'login.success'"
                 " AND target = 'alice' AND ip = '192.0.2.9' AND actor = 'account:alice'"),
            "0\n");
}

}  // namespace
}  // namespace quorix::testing
