// `quorix broker serve` as the service manager runs it, with the web
// applications' real system users.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <future>
#include <thread>

#include "config/config.h"
#include "support/rig.h"
#include "support/run.h"
#include "support/socket_client.h"

namespace quorix::testing {
namespace {

uid_t uidOf(const char* user) {
  passwd* pw = getpwnam(user);
  return pw ? pw->pw_uid : 0;
}

// Sends one request as `user` and returns the reply.
std::string ask(const std::string& app, const char* user, const std::string& request) {
  passwd* pw = getpwnam(user);
  if (!pw) return "no such user";
  return askAs("/run/quorix/" + app + ".sock", pw->pw_uid, pw->pw_gid, request);
}

class BrokerLive : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!uidOf("quorix-admin")) GTEST_SKIP() << "the rig has no quorix-admin user";
    migrate();
    pid_ = fork();
    if (pid_ == 0) {
      execl(QUORIX_BINARY, "quorix", "broker", "serve", nullptr);
      _exit(127);
    }
    waitForSockets();
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    DbTest::TearDown();
  }
  void waitForSockets() {
    for (int i = 0; i < 400 && !std::filesystem::exists("/run/quorix/api.sock"); i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  pid_t pid_ = -1;
};

TEST_F(BrokerLive, RunsTheApprovedCommandAsItsChild) {
  EXPECT_EQ(ask("admin", "quorix-admin", R"({"args":["version"],"actor":"admin:bob"})"),
            "{\n  \"success\": true,\n  \"results\": {\n    \"version\": [\n      {\n"
            "        \"version\": \"0.9.5\"\n      }\n    ]\n  }\n}\n");
  EXPECT_NE(ask("api", "quorix-api", R"({"args":["device","list"]})")
                .find("\"key\": \"command_not_permitted\""),
            std::string::npos);
  EXPECT_EQ(ask("admin", "quorix-portal", R"({"args":["version"]})"), "connect failed")
      << "the socket is the admin user's alone";
}

TEST_F(BrokerLive, TheActorAndAddressComeFromTheBroker) {
  config::set("WG_ENDPOINT", "old.example");
  std::string reply = ask("admin", "quorix-admin",
                          R"({"args":["settings","set","--endpoint=vpn.example.net"],)"
                          R"("actor":"admin:b\u00f6b x","ip":"192.0.2.9"})");
  EXPECT_NE(reply.find("\"success\": true"), std::string::npos) << reply;
  EXPECT_EQ(text("SELECT actor, ip, action FROM audit_log"),
            "admin:b_b_x\t192.0.2.9\tsettings.set\n");
}

TEST_F(BrokerLive, StopLetsTheRunningRequestAnswer) {
  db().exec(
      "INSERT INTO accounts (id, username, email, password) VALUES ('a', 'alice', 'a@x', '-')");
  // Hold the network lock so the request waits inside its child.
  db().query("SELECT GET_LOCK('quorix_network', 0)");
  auto reply = std::async(std::launch::async, [] {
    return ask("admin", "quorix-admin",
               R"({"args":["device","create","--name=laptop","--account=alice"]})");
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  kill(pid_, SIGTERM);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(std::filesystem::exists("/run/quorix/admin.sock"))
      << "no new requests once stopping";
  db().query("SELECT RELEASE_LOCK('quorix_network')");
  std::string out = reply.get();
  EXPECT_NE(out.find("\"device\""), std::string::npos) << out;
  int status;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(BrokerLive, UpdateApplyRestartsWithTheSamePid) {
  // Whatever the update did (here: nothing, the command is not built yet),
  // the broker starts again.
  ask("admin", "quorix-admin", R"({"args":["update","apply"]})");
  // The broker replaced itself: same process, sockets made anew.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  waitForSockets();
  EXPECT_EQ(kill(pid_, 0), 0);
  int status;
  EXPECT_EQ(waitpid(pid_, &status, WNOHANG), 0) << "still running";
  EXPECT_NE(ask("admin", "quorix-admin", R"({"args":["version"]})").find("0.9.5"),
            std::string::npos);
}

TEST_F(BrokerLive, ApiExecThroughTheApiSocket) {
  RunResult made =
      quorix({"--output=json", "apiToken", "create", "--name=script", "--scope=settings.get"});
  auto doc = nlohmann::json::parse(made.out);
  std::string token = doc["results"]["api_token"][0]["token"];
  config::set("WG_ENDPOINT", "vpn.example.net");
  nlohmann::json request = {{"token", token}, {"command", "settings"}, {"action", "get"}};
  nlohmann::json envelope = {
      {"args", {"api", "exec"}}, {"stdin", request.dump()}, {"ip", "192.0.2.1"}};
  EXPECT_EQ(ask("api", "quorix-api", envelope.dump()),
            "{\n  \"success\": true,\n  \"results\": {\n    \"settings\": [\n      {\n"
            "        \"endpoint\": \"vpn.example.net\"\n      }\n    ]\n  }\n}\n");
  request["action"] = "set";
  envelope["stdin"] = request.dump();
  EXPECT_NE(ask("api", "quorix-api", envelope.dump()).find("\"key\": \"unknown_command\""),
            std::string::npos);
  EXPECT_EQ(text("SELECT COUNT(*) FROM api_tokens WHERE last_used_at IS NOT NULL"), "1\n");
}

TEST_F(BrokerLive, AMalformedCommandLineIsAnsweredWithAnEnvelope) {
  struct {
    const char* args;
    const char* error;
  } cases[] = {
      {R"(["device","frobnicate"])", R"(unknown command "frobnicate" for "quorix device")"},
      {R"(["audit","list","--limit=abc"])",
       R"(invalid argument "abc" for "--limit" flag: not an integer)"},
  };
  for (const auto& c : cases) {
    std::string reply = ask("admin", "quorix-admin", std::string(R"({"args":)") + c.args + "}");
    auto doc = nlohmann::json::parse(reply, nullptr, false);
    ASSERT_TRUE(doc.is_object()) << c.args << ": " << reply;
    EXPECT_EQ(doc["success"], false) << reply;
    EXPECT_EQ(doc["errors"]["msg"], c.error) << reply;
  }
}

}  // namespace
}  // namespace quorix::testing
