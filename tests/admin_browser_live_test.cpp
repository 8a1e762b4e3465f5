// The administrators' panel as an administrator meets it: Debian's chromium,
// driven by tests/browser/admin_*.mjs, through the real nginx on port 2031,
// the panel's PHP-FPM pool, the broker and the database of an installed
// server, whose wg0 in the server node the dashboard reports on.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "config/config.h"
#include "core/file.h"
#include "core/strings.h"
#include "core/totp/totp.h"
#include "support/admin_browser.h"
#include "support/live.h"
#include "support/webstack.h"

namespace quorix::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

class AdminBrowser : public AdminBrowserTest {};

// Screenshots for people to look at: build/screenshots/admin-*-{390,1280}.png.
TEST_F(AdminBrowser, AnAdministratorSignsInWithPasswordAndCodeAndSeesTheDashboard) {
  json made = ok({"user", "create", "--username=ana", "--email=ana@example.net"});
  const std::string password = made["results"]["user"][0].value("password", "");
  json generated = ok({"user", "totpGenerate", "--username=ana"});
  const std::string secret = generated["results"]["user"][0].value("secret", "");
  const std::string code =
      totp::code(secret, static_cast<std::uint64_t>(std::time(nullptr) / 30)).value_or("");
  ok({"user", "totpEnable", "--username=ana"}, secret + "\n" + code + "\n");
  ok({"account", "create", "--username=zoe", "--email=zoe@example.net"});
  ok({"device", "create", "--name=laptop", "--account=zoe"});
  ok({"device", "create", "--name=phone", "--account=zoe"});

  journey(
      "admin_sign_in.mjs",
      {{"QUORIX_ADMIN_URL", baseUrl() + ":2031"},
       {"QUORIX_ADMIN", "ana"},
       {"QUORIX_PASSWORD", password},
       {"QUORIX_TOTP_SECRET", secret},
       {"QUORIX_SCREENSHOTS", (fs::path(QUORIX_BINARY).parent_path() / "screenshots").string()}});

  EXPECT_EQ(text("SELECT actor, detail FROM audit_log WHERE action = 'login.success'"),
            "admin:ana\tadmin with second factor\n");
  EXPECT_EQ(text("SELECT detail FROM audit_log WHERE action = 'login.failure' ORDER BY id"),
            "admin password\nadmin second factor\n");
  EXPECT_EQ(text("SELECT panel, username, ip FROM login_history"),
            std::string("admin\tana\t") + kHost + "\n");
}

}  // namespace
}  // namespace quorix::testing
