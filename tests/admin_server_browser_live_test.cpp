// The backups and server pages as an administrator meets them: Debian's
// chromium, driven by tests/browser/admin_backups_server.mjs, through the
// real nginx on port 2031, the panel's PHP-FPM pool, the broker, the dump
// tools and the database of an installed server.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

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

class AdminServerBrowser : public AdminBrowserTest {};

// Screenshots for people to look at: build/screenshots/admin-*-{390,1280}.png.
TEST_F(AdminServerBrowser, AnAdministratorDownloadsABackupAndCopiesANewTokenOnAPhoneAndADesktop) {
  RunResult made =
      quorix({"--output=json", "user", "create", "--username=ana", "--email=ana@example.net"});
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  const std::string password = json::parse(made.out)["results"]["user"][0].value("password", "");

  RunResult run = runProgram(
      {"timeout", "150", "node", (kBrowserDir / "admin_backups_server.mjs").string()}, "",
      {{"QUORIX_ADMIN_URL", baseUrl() + ":2031"},
       {"QUORIX_ADMIN", "ana"},
       {"QUORIX_PASSWORD", password},
       {"QUORIX_JOURNEY_DEADLINE_MS", "140000"},
       {"QUORIX_SCREENSHOTS", (fs::path(QUORIX_BINARY).parent_path() / "screenshots").string()}});
  std::printf("%s%s", run.out.c_str(), run.err.c_str());
  EXPECT_EQ(run.status, 0) << "the journey failed (its lines above)\n" << logs();
  EXPECT_NE(run.out.find(" passed, 0 failed\n"), std::string::npos);
  std::string errors = readFile("/var/log/nginx/error.log").value_or("");
  EXPECT_EQ(errors.find("PHP "), std::string::npos) << errors.substr(0, 3000);

  EXPECT_EQ(text("SELECT actor, action FROM audit_log WHERE action LIKE 'backup.%'"
                 " OR action LIKE 'apiToken.%' ORDER BY id"),
            "admin:ana\tbackup.create\nadmin:ana\tbackup.export\nadmin:ana\tapiToken.create\n");
}

}  // namespace
}  // namespace quorix::testing
