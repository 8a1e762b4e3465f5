// The administrators' panel, installed as tools/install lays it out and run
// as quorix-admin with its pool's hardening, against a real broker, the
// database and the server node's wg0: administrators' rounds through the
// pages in one PHP process (webapp/tests/admin_test.php), then what they
// left in the database and the audit journal.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>

#include "config/config.h"
#include "core/totp/totp.h"
#include "support/broker_process.h"
#include "support/geo_ranges.h"
#include "support/live.h"
#include "support/php_app.h"

namespace quorix::testing {
namespace {

namespace fs = std::filesystem;

class AdminWebLive : public LiveNetwork {
 protected:
  void SetUp() override {
    LiveNetwork::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (runProgram({"php", "-v"}).status != 0) GTEST_SKIP() << "php is not installed";
    if (!fs::exists("/usr/share/php/Twig/autoload.php"))
      GTEST_SKIP() << "Debian's php-twig is not installed";
    if (!getpwnam("quorix-admin")) GTEST_SKIP() << "the rig has no quorix-admin user";
    install();
    config::set("WG_ENDPOINT", "10.99.0.1");
  }
  void TearDown() override {
    if (broker_ > 0) endBroker(broker_, std::chrono::seconds(60));
    LiveNetwork::TearDown();
  }
  void install() { installAdminApp(); }
  std::string admin(const std::string& name) {
    json made = ok({"user", "create", "--username=" + name, "--email=" + name + "@example.net"});
    return made["results"]["user"][0].value("password", "");
  }
  // Turns the second factor on as an operator would from a shell; the
  // secret, for the script to compute its codes.
  std::string secondFactor(const std::string& name) {
    json made = ok({"user", "totpGenerate", "--username=" + name});
    std::string secret = made["results"]["user"][0].value("secret", "");
    std::string code =
        totp::code(secret, static_cast<std::uint64_t>(std::time(nullptr) / 30)).value_or("");
    RunResult on =
        quorix({"user", "totpEnable", "--username=" + name}, secret + "\n" + code + "\n");
    EXPECT_EQ(on.status, 0) << on.out << on.err;
    return secret;
  }
  pid_t broker_ = -1;
};

TEST_F(AdminWebLive, TheDashboardAndAccountWordWhatTheCommandsAnswer) {
  runPhpChecks("admin", {"admin_format_test.php", "/quorix/webapp/admin"});
}

TEST_F(AdminWebLive, AdministratorsSignInWithPasswordAndCodeAndEndTheirOtherSessions) {
  std::string ana = admin("ana"), ben = admin("ben"), cy = admin("cy");
  std::string benSecret = secondFactor("ben"), cySecret = secondFactor("cy");
  // The visitor's address of the script is in France.
  writeFile("/quorix/data/geoip/country_ipv4.bin", v4Range("192.0.2.0", "192.0.2.255", "FR"));
  writeFile("/quorix/data/geoip/country_ipv6.bin", v6Range("2001:db8::", "2001:db8::ffff", "DE"));
  writeFile("/quorix/data/geoip/country_names.json", R"({"FR":{"fr":"France","en":"France"}})");
  ok({"account", "create", "--username=zoe", "--email=zoe@example.net"});
  ok({"device", "create", "--name=desk", "--account=zoe"});
  broker_ = startBroker();

  runPhpChecks("admin",
               {"admin_test.php", "/quorix/webapp/admin", ana, ben, benSecret, cy, cySecret}, 240);

  // Every action after sign-in is recorded as the administrator, from the
  // visitor's address.
  EXPECT_EQ(text("SELECT actor, ip, action, target FROM audit_log WHERE action IN"
                 " ('user.totpEnable', 'user.totpDisable') AND target = 'ana' ORDER BY id"),
            "admin:ana\t192.0.2.9\tuser.totpEnable\tana\n"
            "admin:ana\t192.0.2.9\tuser.totpDisable\tana\n");
  EXPECT_NE(text("SELECT COUNT(*) FROM audit_log WHERE action = 'loginHistory.revoke'"
                 " AND actor = 'admin:ana' AND target = 'ana' AND detail = 'admin'"),
            "0\n");
  EXPECT_EQ(text("SELECT actor, ip, detail FROM audit_log WHERE action = 'login.success'"
                 " AND target = 'ben'"),
            "admin:ben\t192.0.2.9\tadmin with second factor\n")
      << "ben counts as signed in only once his code was right";
  EXPECT_EQ(text("SELECT detail, COUNT(*) FROM audit_log WHERE action = 'login.failure'"
                 " AND target = 'cy' GROUP BY detail"),
            "admin second factor\t6\n");
  EXPECT_EQ(text("SELECT COUNT(*) FROM users WHERE username = 'cy' AND totp_locked_until > NOW()"),
            "1\n");
  // Each completed sign-in is in the history with the browser's name; the
  // password step alone records none.
  EXPECT_EQ(text("SELECT username, COUNT(*) FROM login_history WHERE panel = 'admin'"
                 " GROUP BY username ORDER BY username"),
            "ana\t3\nben\t1\n");
  EXPECT_EQ(text("SELECT DISTINCT ip, country_code, user_agent FROM login_history"),
            "192.0.2.9\tFR\tFirefox <img src=x onerror=alert(1)>\n");
  EXPECT_EQ(text("SELECT COUNT(*) FROM login_history WHERE username = 'ana'"
                 " AND revoked_at IS NOT NULL"),
            "2\n")
      << "every sign-in of ana but the one that revoked them";
  EXPECT_EQ(text("SELECT COUNT(*) FROM users WHERE username = 'ana' AND totp IS NULL"), "1\n");
}

}  // namespace
}  // namespace quorix::testing
