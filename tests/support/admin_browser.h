#pragma once
// The administrators' panel in Debian's chromium, driven by
// tests/browser/admin_*.mjs through the installed stack (nginx on port 2031,
// the panel's pool, the broker, the database): what every admin journey's
// fixture does. Skips, saying why, without chromium, playwright-core or node.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "core/file.h"
#include "core/strings.h"
#include "support/live.h"
#include "support/webstack.h"

namespace quorix::testing {

inline const std::filesystem::path kPlaywright =
    std::filesystem::path(QUORIX_TEST_DATA) / "node/node_modules/playwright-core";
inline constexpr const char* kChromium = "/usr/bin/chromium";
inline const std::filesystem::path kBrowserDir =
    std::filesystem::path(QUORIX_TEST_DATA) / "browser";

class AdminBrowserTest : public WebStackTest {
 protected:
  void SetUp() override {
    // Cheap checks first: without a browser the stack is not worth starting.
    if (access(kChromium, X_OK) != 0) GTEST_SKIP() << "Debian's chromium is not installed";
    if (!std::filesystem::exists(kPlaywright / "index.mjs"))
      GTEST_SKIP() << "playwright-core is not installed in tests/node (run tools/install-deps)";
    try {
      if (runProgram({"node", "--version"}).status != 0) GTEST_SKIP() << "node does not run";
    } catch (const std::exception& e) {
      GTEST_SKIP() << "node is not installed: " << e.what();
    }
    WebStackTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!std::filesystem::exists("/run/php/quorix-admin.sock"))
      GTEST_SKIP() << "the panel's pool is not up (no quorix-admin user?)\n" << logs();
    ASSERT_TRUE(ownNginx()) << "another server holds srv's web ports\n" << logs();
    config::set("WG_ENDPOINT", kHost);
    setenv("QUORIX_WG_ENDPOINT", kHost, 1);
  }
  void TearDown() override {
    clearServerNetwork();
    WebStackTest::TearDown();
  }

  // True once this test's nginx has written its pid file, which it does only
  // after binding its ports, and still runs.
  static bool ownNginx() {
    for (int i = 0; i < 400; i++) {
      auto pid = parseInt(trim(readFile("/run/quorix-test/web/nginx.pid").value_or("")));
      if (pid && *pid > 0 && kill(static_cast<pid_t>(*pid), 0) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  nlohmann::json ok(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), "--output=json");
    RunResult r = quorix(args, input);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return nlohmann::json::parse(r.out, nullptr, false);
  }

  // A journey passes when every check did, with no PHP warning in nginx's log.
  void journey(const std::string& script, const std::map<std::string, std::string>& env) {
    std::map<std::string, std::string> settings = env;
    settings["QUORIX_JOURNEY_DEADLINE_MS"] = "140000";
    // A journey that hangs is killed and fails instead of holding the suite.
    RunResult run =
        runProgram({"timeout", "150", "node", (kBrowserDir / script).string()}, "", settings);
    std::printf("--- %s\n%s%s", script.c_str(), run.out.c_str(), run.err.c_str());
    EXPECT_EQ(run.status, 0) << script << " failed (its lines above)\n" << logs();
    EXPECT_NE(run.out.find(" passed, 0 failed\n"), std::string::npos) << script;
    std::string errors = readFile("/var/log/nginx/error.log").value_or("");
    EXPECT_EQ(errors.find("PHP "), std::string::npos) << errors.substr(0, 3000);
  }
};

}  // namespace quorix::testing
