#pragma once
// PHP test scripts of webapp/tests run as a web app runs: as the app's
// system user, with the settings its hardened pool imposes.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/run.h"
#include "sysmigrate/sysmigrate.h"

namespace quorix::testing {

// The pool's hardening block as php -d settings, exactly as the pools get it.
inline std::vector<std::string> poolSettings(const std::string& app) {
  std::vector<std::string> flags;
  std::istringstream block(sysmigrate::withHardening("", app));
  std::string line;
  while (std::getline(block, line)) {
    size_t open = line.find('['), close = line.find("] = ");
    if (line.rfind("php_", 0) != 0 || open == std::string::npos || close == std::string::npos)
      continue;
    std::string name = line.substr(open + 1, close - open - 1);
    std::string value = line.substr(close + 4);
    flags.push_back("-d");
    flags.push_back(name + "=" + value);
  }
  return flags;
}

// Runs /quorix/webapp/APP/tests/SCRIPT ARGS... as quorix-APP and expects
// every check of it to hold, with nothing on standard error.
inline void runPhpChecks(const std::string& app, const std::vector<std::string>& args,
                         int seconds = 60) {
  passwd* pw = getpwnam(("quorix-" + app).c_str());
  ASSERT_NE(pw, nullptr) << "no user quorix-" << app;
  // A script that hangs fails here instead of holding the suite.
  std::vector<std::string> argv = {"timeout", std::to_string(seconds), "setpriv", "--init-groups"};
  argv.push_back("--reuid=" + std::to_string(pw->pw_uid));
  argv.push_back("--regid=" + std::to_string(pw->pw_gid));
  argv.push_back("php");
  for (const auto& flag : poolSettings(app)) argv.push_back(flag);
  argv.push_back("/quorix/webapp/" + app + "/tests/" + args[0]);
  argv.insert(argv.end(), args.begin() + 1, args.end());
  RunResult run = runProgram(argv, "", {{"QUORIX_WEBAPP_SHARED", "/quorix/webapp/shared"}});
  EXPECT_EQ(run.status, 0) << args[0] << " " << (args.size() > 1 ? args[1] : "") << ":\n"
                           << run.out << run.err;
  EXPECT_NE(run.out.find(" passed, 0 failed\n"), std::string::npos) << run.out << run.err;
  EXPECT_EQ(run.err, "") << "no notice or warning";
}

// The panel's code where tools/install puts it, root's, with the tests of
// webapp/tests beside it; its sessions/ quorix-admin's alone.
inline void installAdminApp() {
  namespace fs = std::filesystem;
  const fs::path source = fs::path(QUORIX_TEST_DATA).parent_path() / "webapp";
  const auto recursive = fs::copy_options::recursive | fs::copy_options::overwrite_existing;
  fs::create_directories("/quorix/webapp/shared");
  fs::copy(source / "shared", "/quorix/webapp/shared", recursive);
  fs::create_directories("/quorix/webapp/admin/tests");
  for (const char* part : {"public", "handlers", "templates", "lib", "sections", "routes.php"})
    fs::copy(source / "admin" / part, fs::path("/quorix/webapp/admin") / part, recursive);
  fs::copy(source / "tests", "/quorix/webapp/admin/tests", recursive);
  const std::string sessions = "/quorix/webapp/admin/sessions";
  fs::create_directories(sessions);
  passwd* pw = getpwnam("quorix-admin");
  ASSERT_EQ(chown(sessions.c_str(), pw->pw_uid, pw->pw_gid), 0);
  fs::permissions(sessions, fs::perms::owner_all);
}

}  // namespace quorix::testing
