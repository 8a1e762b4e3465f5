// The panel's traffic, firewall and events pages as an administrator meets
// them: Debian's chromium, driven by tests/browser/admin_sections.mjs,
// through the real nginx on port 2031, the panel's PHP-FPM pool, the broker,
// the database and nft of an installed server.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "config/config.h"
#include "core/file.h"
#include "core/strings.h"
#include "support/admin_browser.h"
#include "support/live.h"
#include "support/webstack.h"

namespace quorix::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

class AdminSectionsBrowser : public AdminBrowserTest {};

// Screenshots for people to look at:
// build/screenshots/admin-{traffic,traffic-device,firewall,events}-{390,1280}.png.
TEST_F(AdminSectionsBrowser, AnAdministratorReadsTrafficAndKeepsTheFirewallFromLockingThemOut) {
  json made = ok({"user", "create", "--username=ana", "--email=ana@example.net"});
  const std::string password = made["results"]["user"][0].value("password", "");
  ok({"account", "create", "--username=zoe", "--email=zoe@example.net"});
  ok({"device", "create", "--name=laptop", "--account=zoe"});
  db().exec(
      "INSERT INTO device_traffic (device_id, bucket, rx, tx) SELECT id,"
      " DATE_FORMAT(NOW(), '%Y-%m-%d %H:00:00'), 8000000, 40000000 FROM devices"
      " WHERE name = 'laptop'");

  journey(
      "admin_sections.mjs",
      {{"QUORIX_ADMIN_URL", baseUrl() + ":2031"},
       {"QUORIX_ADMIN", "ana"},
       {"QUORIX_PASSWORD", password},
       {"QUORIX_OWN_IP", kHost},
       {"QUORIX_SCREENSHOTS", (fs::path(QUORIX_BINARY).parent_path() / "screenshots").string()}});

  EXPECT_EQ(text("SELECT action, note FROM firewall_ips"), "allow\tlab\n");
  EXPECT_EQ(text("SELECT COUNT(*) FROM webhooks WHERE header1_value LIKE '%tok-7f3a%'"), "0\n")
      << "the token is stored sealed";
}

}  // namespace
}  // namespace quorix::testing
