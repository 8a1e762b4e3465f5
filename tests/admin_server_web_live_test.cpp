// The administrators' panel's backups and server pages, installed as
// tools/install lays the panel out and run as quorix-admin with its pool's
// hardening, against a real broker, the database and the dump tools: an
// administrator's round through the pages in one PHP process
// (webapp/tests/admin_*_test.php), then what it left on disk and in the
// audit journal.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>

#include "core/file.h"
#include "support/broker_process.h"
#include "support/live.h"
#include "support/php_app.h"

namespace quorix::testing {
namespace {

namespace fs = std::filesystem;

// Fixture for the backups and server rounds: the same tool checks and install as the other panel
// fixtures, with no WireGuard endpoint set.
class AdminServerWebLive : public LiveNetwork {
 protected:
  void SetUp() override {
    LiveNetwork::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (runProgram({"php", "-v"}).status != 0) GTEST_SKIP() << "php is not installed";
    if (!fs::exists("/usr/share/php/Twig/autoload.php"))
      GTEST_SKIP() << "Debian's php-twig is not installed";
    if (!getpwnam("quorix-admin")) GTEST_SKIP() << "the rig has no quorix-admin user";
    // Reached only when php, php-twig and the quorix-admin user are all present.
    install();
  }
  void TearDown() override {
    if (broker_ > 0) endBroker(broker_, std::chrono::seconds(60));
    LiveNetwork::TearDown();
  }
  void install() { installAdminApp(); }
  // Creates an administrator through the command line and returns the generated password, or an
  // empty string if the answer has none.
  std::string admin(const std::string& name) {
    json made = ok({"user", "create", "--username=" + name, "--email=" + name + "@example.net"});
    return made["results"]["user"][0].value("password", "");
  }
  pid_t broker_ = -1;
};

TEST_F(AdminServerWebLive, AnAdministratorBacksUpDownloadsRotatesAndMirrorsFromThePanel) {
  std::string ana = admin("ana");
  // The broker starts after ana exists, so the script can sign in with her password.
  broker_ = startBroker();

  runPhpChecks("admin", {"admin_backups_test.php", "/quorix/webapp/admin", ana}, 240);

  EXPECT_EQ(text("SELECT actor, ip, action FROM audit_log WHERE action IN ('backup.create',"
                 " 'backup.export', 'backup.delete') ORDER BY id"),
            "admin:ana\t192.0.2.9\tbackup.create\n"
            "admin:ana\t192.0.2.9\tbackup.export\n"
            "admin:ana\t192.0.2.9\tbackup.delete\n")
      << "refused downloads and deletes are not recorded";
  // The retention counts the round set.
  EXPECT_EQ(text("SELECT daily, weekly, monthly FROM backup_settings"), "3\t2\t6\n");
  // Configuring the remote copy names its host; deleting it leaves the target empty.
  EXPECT_EQ(text("SELECT action, target FROM audit_log WHERE action LIKE 'backup.remote%'"
                 " ORDER BY id"),
            "backup.remoteConfigure\t10.99.1.2\nbackup.remoteDelete\t\n");
  // Removing the destination deletes its configuration file.
  EXPECT_FALSE(fs::exists("/quorix/config/backup-remote.conf"));
  EXPECT_TRUE(fs::exists("/quorix/ssh/backup_rsync"))
      << "the key pair stays for a next destination";
  EXPECT_EQ(text("SELECT COUNT(*) FROM notifications WHERE type = 'backup_failed'"
                 " AND username = 'ana'"),
            "1\n")
      << "the failed copy told the administrators";
}

TEST_F(AdminServerWebLive,
       AnAdministratorManagesAdministratorsTokensTasksKeysAndTheMessageAndReadsTheJournal) {
  // root's authorized keys are this process's own; /etc (cron.d, motd) is already
  // its private layer.
  ASSERT_EQ(mount("tmpfs", "/root", "tmpfs", 0, "mode=0700"), 0);
  // A log with a markup line, for the journal page to show as text.
  writeFile("/quorix/logs/demo.log", "started\n<b>disk</b> almost full\nstopped\n");
  std::string ana = admin("ana");
  broker_ = startBroker();

  runPhpChecks("admin", {"admin_server_test.php", "/quorix/webapp/admin", ana}, 240);

  // The first row comes from admin("ana") on the command line, so its actor is cli with no
  // address; every later row is the panel's.
  EXPECT_EQ(text("SELECT actor, ip, action, target FROM audit_log WHERE action LIKE 'user.%'"
                 " OR action LIKE 'apiToken.%' ORDER BY id"),
            "cli\t\tuser.create\tana\n"
            "admin:ana\t192.0.2.9\tuser.create\tbea\n"
            "admin:ana\t192.0.2.9\tuser.passwordReset\tbea\n"
            "admin:ana\t192.0.2.9\tuser.delete\tbea\n"
            "admin:ana\t192.0.2.9\tapiToken.create\tci\n"
            "admin:ana\t192.0.2.9\tapiToken.delete\tci\n");
  // The token ci was created and deleted, so none remain.
  EXPECT_EQ(text("SELECT COUNT(*) FROM api_tokens"), "0\n");
  // The message must match byte for byte, markup and the leading dashes included.
  EXPECT_EQ(readFile("/etc/motd").value_or(""),
            "Maintenance --tonight\n<img src=x onerror=alert(1)>\n")
      << "the text as typed, through standard input";
  // Each task and key ends deleted after its other changes.
  EXPECT_EQ(text("SELECT action, target FROM audit_log WHERE action LIKE 'panelCron.%'"
                 " OR action LIKE 'sshKey.%' ORDER BY id"),
            "panelCron.create\tnightly\npanelCron.update\tnightly\npanelCron.disable\tnightly\n"
            "panelCron.delete\tnightly\nsshKey.create\tlaptop\nsshKey.delete\tlaptop\n");
  EXPECT_EQ(text("SELECT COUNT(*) FROM audit_log WHERE action LIKE 'datetime.%'"
                 " OR action = 'update.apply'"),
            "0\n")
      << "the refused clock changes changed nothing";
  // value_or("") lets a missing file pass too, since find on an empty string returns npos.
  EXPECT_EQ(readFile("/root/.ssh/authorized_keys").value_or("").find("ana@laptop"),
            std::string::npos);
}

}  // namespace
}  // namespace quorix::testing
