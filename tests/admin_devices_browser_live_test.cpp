// The panel's devices, accounts and packages as an administrator meets
// them: Debian's chromium, driven by tests/browser/admin_devices.mjs,
// through the real nginx on port 2031, the panel's PHP-FPM pool, the broker
// and the database of an installed server, with devices on srv's wg0.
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

class AdminDevicesBrowser : public AdminBrowserTest {};

// Screenshots for people to look at: build/screenshots/admin-{devices,device,
// accounts,packages,package}-{390,1280}.png.
TEST_F(AdminDevicesBrowser, AnAdministratorGivesANewCustomerADeviceAndItsConfiguration) {
  json made = ok({"user", "create", "--username=ana", "--email=ana@example.net"});
  const std::string password = made["results"]["user"][0].value("password", "");
  ok({"package", "create", "--name=default", "--max-devices=3", "--down-kbps=20000"});

  std::map<std::string, std::string> env = {
      {"QUORIX_ADMIN_URL", baseUrl() + ":2031"},
      {"QUORIX_ADMIN", "ana"},
      {"QUORIX_PASSWORD", password},
      {"QUORIX_SCREENSHOTS", (fs::path(QUORIX_BINARY).parent_path() / "screenshots").string()},
      {"QUORIX_JOURNEY_DEADLINE_MS", "140000"}};
  // A journey that hangs is killed and fails instead of holding the suite.
  RunResult run =
      runProgram({"timeout", "150", "node", (kBrowserDir / "admin_devices.mjs").string()}, "", env);
  std::printf("--- admin_devices.mjs\n%s%s", run.out.c_str(), run.err.c_str());
  EXPECT_EQ(run.status, 0) << "admin_devices.mjs failed (its lines above)\n" << logs();
  EXPECT_NE(run.out.find(" passed, 0 failed\n"), std::string::npos);
  std::string errors = readFile("/var/log/nginx/error.log").value_or("");
  EXPECT_EQ(errors.find("PHP "), std::string::npos) << errors.substr(0, 3000);

  EXPECT_EQ(text("SELECT action, target FROM audit_log WHERE actor = 'admin:ana'"
                 " AND action NOT LIKE 'login%' AND action <> 'device.config' ORDER BY id"),
            "account.create\tzoe\n"
            "device.create\tlaptop\n"
            "device.disable\tlaptop\n"
            "device.delete\tlaptop\n");
}

}  // namespace
}  // namespace quorix::testing
