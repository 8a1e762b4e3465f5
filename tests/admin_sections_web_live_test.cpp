// The administrators' panel's traffic, firewall and events sections,
// installed as tools/install lays them out and run as quorix-admin with its
// pool's hardening against a real broker, the database, nft in the server
// node and a real fail2ban: an administrator's round through each section
// in one PHP process (webapp/tests/admin_*_test.php), then what it left in
// the database and the audit journal.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "support/broker_process.h"
#include "support/fail2ban_server.h"
#include "support/live.h"
#include "support/php_app.h"

namespace quorix::testing {
namespace {

namespace fs = std::filesystem;

// Fixture for the firewall, events and traffic rounds; SetUp creates ana once and keeps her
// password in password_, since each script is given both the username and the password.
class AdminSectionsWebLive : public LiveNetwork {
 protected:
  void SetUp() override {
    LiveNetwork::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (runProgram({"php", "-v"}).status != 0) GTEST_SKIP() << "php is not installed";
    if (!fs::exists("/usr/share/php/Twig/autoload.php"))
      GTEST_SKIP() << "Debian's php-twig is not installed";
    if (!getpwnam("quorix-admin")) GTEST_SKIP() << "the rig has no quorix-admin user";
    install();
    json made = ok({"user", "create", "--username=ana", "--email=ana@example.net"});
    password_ = made["results"]["user"][0].value("password", "");
  }
  void TearDown() override {
    if (broker_ > 0) endBroker(broker_, std::chrono::seconds(60));
    // The fail2ban server is destroyed after the broker ends and before the base tear-down; in
    // tests that never made one the pointer is null and reset does nothing.
    fail2ban_.reset();
    LiveNetwork::TearDown();
  }
  void install() { installAdminApp(); }
  std::string password_;
  pid_t broker_ = -1;
  // Null unless the firewall test starts a server.
  std::unique_ptr<Fail2banServer> fail2ban_;
};

TEST_F(AdminSectionsWebLive, TheFirewallKeepsTheAdministratorsOwnAddressReachable) {
  // A server with one jail, sshd.
  fail2ban_ = std::make_unique<Fail2banServer>(std::vector<Fail2banJail>{{"sshd", ""}});
  // An empty failure() means the server came up; the script is told "yes" or "no", and the ipban
  // expectations at the end are checked only on "yes", so a rig without fail2ban still checks
  // everything else.
  std::string fail2ban = fail2ban_->failure().empty() ? "yes" : "no";
  if (fail2ban == "no") std::cout << "fail2ban checks skipped: " << fail2ban_->failure() << "\n";
  broker_ = startBroker();

  runPhpChecks("admin",
               {"admin_firewall_test.php", "/quorix/webapp/admin", "ana", password_, fail2ban},
               240);

  // The address the round added is removed again, as the single firewall.ipRemove below shows, so
  // no rows remain.
  EXPECT_EQ(text("SELECT COUNT(*) FROM firewall_ips"), "0\n");
  EXPECT_EQ(text("SELECT action, target, detail FROM audit_log WHERE actor = 'admin:ana'"
                 " AND ip = '192.0.2.9' AND action IN ('firewall.ipAdd', 'firewall.portSet')"
                 " ORDER BY id"),
            "firewall.ipAdd\t192.0.2.5/24\tallowed\n"
            "firewall.portSet\tssh\tdisabled\n"
            "firewall.portSet\tssh\tenabled\n");
  EXPECT_EQ(text("SELECT COUNT(*) FROM audit_log WHERE action = 'firewall.ipRemove'"
                 " AND actor = 'admin:ana'"),
            "1\n");
  // Ban then unban of one address, then two configure entries for the sshd jail.
  if (fail2ban == "yes") {
    EXPECT_EQ(text("SELECT action, target FROM audit_log WHERE actor = 'admin:ana'"
                   " AND action LIKE 'ipban.%' ORDER BY id"),
              "ipban.ban\t198.51.100.7\nipban.unban\t198.51.100.7\n"
              "ipban.configure\tsshd\nipban.configure\tsshd\n");
  }
}

TEST_F(AdminSectionsWebLive, TheInboxWebhooksAndRelayKeepTheirSecretsWriteOnly) {
  // Two unread notifications for ana, an hour apart, with fixed ids; the first carries markup in
  // its params for the inbox to display.
  db().exec(
      "INSERT INTO notifications (id, panel, username, type, severity, params, created_at) VALUES"
      " ('11111111-1111-1111-1111-111111111111', 'admin', 'ana', 'quota_near', 'warning',"
      "  '{\"device\":\"<img src=x onerror=alert(1)>\",\"percent\":85}', NOW() - INTERVAL 2 HOUR),"
      " ('22222222-2222-2222-2222-222222222222', 'admin', 'ana', 'backup_failed', 'danger',"
      "  '{\"error\":\"disk full\"}', NOW() - INTERVAL 1 HOUR)");
  // ops is made through the command line, and its id is read from the answer so the delivery row
  // below can point at it.
  json ops = ok(
      {"webhook", "create", "--name=ops", "--eventTypes=backup_failed", "--email=ops@example.net"});
  std::string opsId = ops["results"]["webhook"][0].value("id", "");
  // A delivery that failed after 5 attempts, its last error carrying markup; opsId is pasted
  // straight into the SQL text.
  db().exec(
      "INSERT INTO webhook_deliveries (id, webhook_id, channel, event_type, payload, status,"
      " attempts, last_error) VALUES ('d1', '" +
      opsId +
      "', 'email', 'backup_failed', '{}', 'failed', 5,"
      " 'connection refused <img src=x onerror=alert(1)>')");
  broker_ = startBroker();

  runPhpChecks("admin", {"admin_events_test.php", "/quorix/webapp/admin", "ana", password_}, 240);

  // The round marked both seeded notifications read.
  EXPECT_EQ(text("SELECT COUNT(*) FROM notifications WHERE read_at IS NULL"), "0\n");
  // Only ops survives; hooks was created and removed by the script, as the journal below shows.
  EXPECT_EQ(text("SELECT name FROM webhooks"), "ops\n") << "hooks was deleted";
  // The secrets went on stdin: the audit journal and the stored rows never
  // hold them in clear.
  EXPECT_EQ(text("SELECT COUNT(*) FROM audit_log WHERE detail LIKE '%s3cret%'"
                 " OR detail LIKE '%pw-0f-relay%' OR target LIKE '%pw-0f-relay%'"),
            "0\n");
  // The relay keeps port 465, tls and the user mailer, while its password column is expected to be
  // NULL.
  EXPECT_EQ(text("SELECT port, encryption, username, password IS NULL FROM smtp_settings"),
            "465\ttls\tmailer\t1\n");
  EXPECT_EQ(text("SELECT action, target FROM audit_log WHERE actor = 'admin:ana'"
                 " AND action LIKE 'webhook.%' ORDER BY id"),
            "webhook.create\thooks\nwebhook.update\thooks\nwebhook.disable\thooks\n"
            "webhook.delete\thooks\n");
}

TEST_F(AdminSectionsWebLive, ADevicesTrafficIsChartedWithItsNumbers) {
  ok({"account", "create", "--username=zoe", "--email=zoe@example.net"});
  ok({"device", "create", "--name=desk", "--account=zoe"});
  // A subquery as text, pasted into each VALUES list so the rows reach desk without knowing its
  // id.
  const std::string desk = "(SELECT id FROM devices WHERE name = 'desk')";
  // Buckets are truncated to the hour: one for the current hour with 2,000,000 received and
  // 5,000,000 sent, one three days back with 1,000,000 received and nothing sent.
  db().exec("INSERT INTO device_traffic (device_id, bucket, rx, tx) VALUES (" + desk +
            ", DATE_FORMAT(NOW(), '%Y-%m-%d %H:00:00'), 2000000, 5000000), (" + desk +
            ", DATE_FORMAT(NOW() - INTERVAL 3 DAY, '%Y-%m-%d %H:00:00'), 1000000, 0)");
  // Usage is keyed by the first day of the current month: 7,000,000 bytes for zoe.
  db().exec(
      "INSERT INTO account_usage (account_id, month, bytes) SELECT id,"
      " DATE_FORMAT(CURDATE(), '%Y-%m-01'), 7000000 FROM accounts WHERE username = 'zoe'");
  // A session that began two hours ago and was last seen an hour ago, with markup around the
  // endpoint's address.
  db().exec("INSERT INTO device_sessions (device_id, started_at, last_seen_at, endpoint) VALUES (" +
            desk +
            ", NOW() - INTERVAL 2 HOUR, NOW() - INTERVAL 1 HOUR, '<b>198.51.100.4</b>:51820')");
  broker_ = startBroker();

  // No database checks follow; the script alone judges the charts and their numbers, with 120
  // instead of 240.
  runPhpChecks("admin", {"admin_traffic_test.php", "/quorix/webapp/admin", "ana", password_}, 120);
}

}  // namespace
}  // namespace quorix::testing
