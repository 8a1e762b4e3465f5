// `quorix broker serve` as the service manager runs it, with the web
// applications' real system users.
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <future>
#include <iostream>
#include <map>
#include <optional>
#include <thread>

#include "broker/broker.h"
#include "config/config.h"
#include "support/broker_process.h"
#include "support/rig.h"
#include "support/run.h"
#include "support/socket_client.h"

namespace quorix::testing {
namespace {

// Looks the user up in the system password database and returns its uid, or 0 when there is no
// such user; SetUp and the portal flood test read 0 as "no such user" and skip.
uid_t uidOf(const char* user) {
  passwd* pw = getpwnam(user);
  return pw ? pw->pw_uid : 0;
}

// Fixture that runs a real broker process against the test database. SetUp migrates the schema and
// starts the broker with no extra environment, and TearDown stops it if pid_ still names one.
// Tests that need other settings call restartBrokerWith.
class BrokerLive : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    // Starting a broker after the base fixture has skipped or failed would only add noise to the
    // result.
    if (IsSkipped() || HasFatalFailure()) return;
    if (!uidOf("quorix-admin")) GTEST_SKIP() << "the rig has no quorix-admin user";
    migrate();
    // The broker starts after migrate, so its children find the tables that the tests insert into.
    startBroker({});
  }
  void TearDown() override {
    // pid_ is -1 once a test has ended the broker itself, so it is not stopped twice.
    if (pid_ > 0) endBroker(std::chrono::seconds(60));
    DbTest::TearDown();
  }
  void startBroker(const std::map<std::string, std::string>& env) {
    pid_ = testing::startBroker(env);
  }
  // Returns whether the process ended within limit; pid_ is reset either way, so TearDown does not
  // try again.
  bool endBroker(std::chrono::milliseconds limit) {
    bool ended = testing::endBroker(pid_, limit);
    pid_ = -1;
    return ended;
  }
  // If the old broker does not end, the ASSERT returns from this helper only. No new broker is
  // then started, and pid_ stays -1.
  void restartBrokerWith(const std::map<std::string, std::string>& env) {
    ASSERT_TRUE(endBroker(std::chrono::seconds(60)));
    startBroker(env);
  }
  void waitForSockets() { waitForBrokerSockets(); }
  // A client of the admin socket that asks for a reply far larger than a
  // socket holds and never reads it; returned once the broker is writing.
  UniqueFd stalledReader(size_t* replySize) {
    // Adds 1000 rows of long text, one per value of seq_1_to_1000, so that listing them gives a
    // reply far beyond half a megabyte.
    db().exec(
        "INSERT INTO audit_log (actor, action, target, detail)"
        " SELECT 'cli', 'test.fill', REPEAT('t', 120), REPEAT('d', 255) FROM seq_1_to_1000");
    const std::string request = R"({"args":["audit","list","--limit=1000"]})";
    *replySize = askApp("admin", "quorix-admin", request).size();
    EXPECT_GT(*replySize, 512u * 1024) << "more than the socket buffers";
    passwd* pw = getpwnam("quorix-admin");
    // This second connection sends the same request as the admin user, and nothing in this helper
    // ever reads from it.
    UniqueFd fd = connectAs("/run/quorix/admin.sock", pw->pw_uid, pw->pw_gid, request);
    pollfd p = {fd.get(), POLLIN, 0};
    // POLLIN within 20 s means the first bytes have arrived, so the broker is stuck writing the
    // rest into full socket buffers when this returns.
    EXPECT_EQ(poll(&p, 1, 20000), 1) << "the broker never started its reply";
    return fd;
  }
  pid_t pid_ = -1;
};

// The rest of a reply: what is read until the broker closes the connection;
// nullopt when it is still open after 20 seconds.
std::optional<std::string> replyOn(int fd) {
  // With SO_RCVTIMEO, a blocked read fails after 20 s instead of hanging; that failure is what
  // turns a connection that is still open into nullopt.
  timeval limit = {20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string got;
  char buf[65536];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  // n is 0 only when the peer has closed the connection. A timeout or any other error gives -1 and
  // so nullopt, even if some bytes were read first.
  if (n != 0) return std::nullopt;
  return got;
}

TEST_F(BrokerLive, RunsTheApprovedCommandAsItsChild) {
  // The actor is sent, but the reply is the plain version envelope. Comparing the exact
  // pretty-printed text pins down the format that comes back from the child.
  EXPECT_EQ(askApp("admin", "quorix-admin", R"({"args":["version"],"actor":"admin:bob"})"),
            "{\n  \"success\": true,\n  \"results\": {\n    \"version\": [\n      {\n"
            "        \"version\": \"0.9.5\"\n      }\n    ]\n  }\n}\n");
  // On the API socket, device list is answered with an error envelope rather than run.
  EXPECT_NE(askApp("api", "quorix-api", R"({"args":["device","list"]})")
                .find("\"key\": \"command_not_permitted\""),
            std::string::npos);
  // "connect failed" is the helper's reply when the connection is refused; here the portal user
  // cannot open the admin socket.
  EXPECT_EQ(askApp("admin", "quorix-portal", R"({"args":["version"]})"), "connect failed")
      << "the socket is the admin user's alone";
}

TEST_F(BrokerLive, TheActorAndAddressComeFromTheBroker) {
  config::set("WG_ENDPOINT", "old.example");
  std::string reply = askApp("admin", "quorix-admin",
                             R"({"args":["settings","set","--endpoint=vpn.example.net"],)"
                             R"("actor":"admin:b\u00f6b x","ip":"192.0.2.9"})");
  EXPECT_NE(reply.find("\"success\": true"), std::string::npos) << reply;
  EXPECT_EQ(text("SELECT actor, ip, action FROM audit_log"),
            "admin:b_b_x\t192.0.2.9\tsettings.set\n");
}

TEST_F(BrokerLive, StopLetsTheRunningRequestAnswer) {
  // An account for the new device to belong to.
  db().exec(
      "INSERT INTO accounts (id, username, email, password) VALUES ('a', 'alice', 'a@x', '-')");
  // Hold the network lock so the request waits inside its child.
  db().query("SELECT GET_LOCK('quorix_network', 0)");
  auto reply = std::async(std::launch::async, [] {
    return askApp("admin", "quorix-admin",
                  R"({"args":["device","create","--name=laptop","--account=alice"]})");
  });
  // The 700 ms give the request time to reach its child, so SIGTERM arrives while that child is
  // blocked.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  kill(pid_, SIGTERM);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // By 300 ms after SIGTERM the socket file is expected to be gone, while the request already
  // running is still held.
  EXPECT_FALSE(std::filesystem::exists("/run/quorix/admin.sock"))
      << "no new requests once stopping";
  db().query("SELECT RELEASE_LOCK('quorix_network')");
  // The reply comes only after the lock is released, and it must still be a full device result
  // despite the earlier SIGTERM.
  std::string out = reply.get();
  EXPECT_NE(out.find("\"device\""), std::string::npos) << out;
  // The broker is expected to exit on its own once the last request is answered; endBroker then
  // collects it.
  EXPECT_TRUE(endBroker(std::chrono::seconds(60)));
}

TEST_F(BrokerLive, UpdateApplyRestartsWithTheSamePid) {
  // Whatever the update did (here: nothing, the command is not built yet),
  // the broker starts again.
  askApp("admin", "quorix-admin", R"({"args":["update","apply"]})");
  // The broker replaced itself: same process, sockets made anew.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The sockets coming back is what shows that the restart has finished.
  waitForSockets();
  // kill with signal 0 only checks that the pid exists. WNOHANG returning 0 means the process has
  // not exited either, so the restart kept the same pid.
  EXPECT_EQ(kill(pid_, 0), 0);
  int status;
  EXPECT_EQ(waitpid(pid_, &status, WNOHANG), 0) << "still running";
  EXPECT_NE(askApp("admin", "quorix-admin", R"({"args":["version"]})").find("0.9.5"),
            std::string::npos);
}

TEST_F(BrokerLive, ApiExecThroughTheApiSocket) {
  // Creates, through the CLI, a token limited to the settings.get scope, and reads the plain token
  // from the JSON output.
  RunResult made =
      quorix({"--output=json", "apiToken", "create", "--name=script", "--scope=settings.get"});
  auto doc = nlohmann::json::parse(made.out);
  std::string token = doc["results"]["api_token"][0]["token"];
  config::set("WG_ENDPOINT", "vpn.example.net");
  nlohmann::json request = {{"token", token}, {"command", "settings"}, {"action", "get"}};
  // api exec reads its JSON request from stdin, so the envelope carries the request as a string,
  // along with the client's ip.
  nlohmann::json envelope = {
      {"args", {"api", "exec"}}, {"stdin", request.dump()}, {"ip", "192.0.2.1"}};
  EXPECT_EQ(askApp("api", "quorix-api", envelope.dump()),
            "{\n  \"success\": true,\n  \"results\": {\n    \"settings\": [\n      {\n"
            "        \"endpoint\": \"vpn.example.net\"\n      }\n    ]\n  }\n}\n");
  // With the same token, action set lies outside the token's scope, and the answer is
  // unknown_command.
  request["action"] = "set";
  envelope["stdin"] = request.dump();
  EXPECT_NE(askApp("api", "quorix-api", envelope.dump()).find("\"key\": \"unknown_command\""),
            std::string::npos);
  // Only this one token exists, and using it sets last_used_at.
  EXPECT_EQ(text("SELECT COUNT(*) FROM api_tokens WHERE last_used_at IS NOT NULL"), "1\n");
}

TEST_F(BrokerLive, AMalformedCommandLineIsAnsweredWithAnEnvelope) {
  struct {
    const char* args;
    const char* error;
  } cases[] = {
      {R"(["device","frobnicate"])", R"(unknown command "frobnicate" for "quorix device")"},
      {R"(["audit","list","--limit=abc"])",
       R"(invalid argument "abc" for "--limit" flag: not an integer (write --limit=N with N a whole number))"},
  };
  for (const auto& c : cases) {
    std::string reply =
        askApp("admin", "quorix-admin", std::string(R"({"args":)") + c.args + R"(})");
    // Parsing with no callback and exceptions off gives a discarded value on bad JSON. is_object
    // then fails with the raw reply shown, instead of throwing.
    auto doc = nlohmann::json::parse(reply, nullptr, false);
    ASSERT_TRUE(doc.is_object()) << c.args << ": " << reply;
    EXPECT_EQ(doc["success"], false) << reply;
    EXPECT_EQ(doc["errors"]["msg"], c.error) << reply;
  }
}

TEST_F(BrokerLive, AClientThatNeverReadsDoesNotHoldAStop) {
  // A 1 s stop grace, so the stop does not wait on the stalled client for longer than that.
  restartBrokerWith({{"QUORIX_BROKER_STOP_GRACE_MS", "1000"}});
  size_t full;
  UniqueFd stalled = stalledReader(&full);
  ASSERT_GE(stalled.get(), 0);
  // The 15 s cover the 1 s grace plus the shutdown itself.
  EXPECT_TRUE(endBroker(std::chrono::seconds(15))) << "not ended within the 1 s grace and a margin";
  // After the broker has ended, the rest of the stalled reply must end in EOF and be shorter than
  // the full reply, because the write was cut off.
  auto rest = replyOn(stalled.get());
  ASSERT_TRUE(rest) << "the connection is closed";
  EXPECT_LT(rest->size(), full);
}

TEST_F(BrokerLive, AClientThatNeverReadsDoesNotHoldARestart) {
  restartBrokerWith({{"QUORIX_BROKER_STOP_GRACE_MS", "1500"}});
  size_t full;
  UniqueFd stalled = stalledReader(&full);
  ASSERT_GE(stalled.get(), 0);
  std::atomic<bool> watching{true};
  std::atomic<int> missing{0};
  // Checks every millisecond whether portal.sock exists; every check that finds it absent during
  // the restart is counted.
  std::thread watch([&] {
    while (watching) {
      if (!std::filesystem::exists("/run/quorix/portal.sock")) missing++;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // update apply triggers the restart while the old process still has the stalled write pending.
  askApp("admin", "quorix-admin", R"({"args":["update","apply"]})");
  // Well inside the grace, while the old process still waits for the
  // stalled reader.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  passwd* portal = getpwnam("quorix-portal");
  // Logging in to an unknown account must connect and get invalid_credentials, which shows the
  // portal socket is served during the grace.
  UniqueFd asking =
      connectAs("/run/quorix/portal.sock", portal->pw_uid, portal->pw_gid,
                R"({"args":["portal","login","--account=nobody"],"stdin":"wrong\n"})");
  std::optional<std::string> login;
  // connectAs gives a negative fd on failure. Reading is skipped then, and the asserts below
  // report it once the watcher has stopped.
  if (asking.get() >= 0) login = replyOn(asking.get());
  // The watcher must be stopped and joined before any ASSERT can return; a std::thread destroyed
  // while still joinable calls std::terminate.
  watching = false;
  watch.join();
  ASSERT_GE(asking.get(), 0) << "no socket to connect to";
  ASSERT_TRUE(login) << "no answer";
  auto doc = nlohmann::json::parse(*login, nullptr, false);
  ASSERT_TRUE(doc.is_object()) << *login;
  EXPECT_EQ(doc["errors"]["key"], "invalid_credentials") << *login;
  EXPECT_EQ(missing, 0) << "the socket file was gone for a moment";
  EXPECT_EQ(kill(pid_, 0), 0);
  EXPECT_EQ(waitpid(pid_, nullptr, WNOHANG), 0) << "the same process serves on";
  // The stalled connection must reach EOF within replyOn's 20 s, after the 1.5 s grace has run
  // out.
  EXPECT_TRUE(replyOn(stalled.get())) << "the old process closed it at the end of the grace";
}

TEST_F(BrokerLive, ABurstStaysWithinTheDatabasesConnections) {
  db().exec("FLUSH STATUS");  // Max_used_connections from here on
  // Every child that gets to run waits on the table, holding its connection.
  store::Db locker = store::open();
  locker.exec("LOCK TABLES accounts WRITE");
  passwd* pw = getpwnam("quorix-admin");
  auto replies = std::async(std::launch::async, [pw] {
    return askManyAs("/run/quorix/admin.sock", pw->pw_uid, pw->pw_gid,
                     std::vector<std::string>(1000, R"({"args":["account","list"]})"));
  });
  // Counts the sessions in this test's database that are blocked on the table lock, that is, the
  // children that got to run.
  auto waiting = [&] {
    return std::stoi(text("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = '" +
                          dbName() + "' AND STATE = 'Waiting for table metadata lock'"));
  };
  // The admin panel alone gets all but the portal's and the API's reserves.
  const int adminMost = broker::kMaxChildren - 2 * broker::kReservedChildren;
  int most = 0;
  // Polls every 10 ms for up to 30 s, stopping early once the peak reaches the bound.
  for (int i = 0; i < 3000 && most < adminMost; i++) {
    most = std::max(most, waiting());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A while longer, for any child beyond the bound to show.
  for (int i = 0; i < 50; i++) {
    most = std::max(most, waiting());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The API still has children of its own while the panel's wait. Were it
  // to wait for one of theirs, it would wait for the lock: it is let go
  // after a minute so the test ends.
  auto api = std::async(std::launch::async, [] {
    return askApp("api", "quorix-api", R"({"args":["api","exec"],"stdin":"{}"})");
  });
  // Being ready within 60 s means the API got a child of its own while every panel child was
  // blocked.
  bool apiWhileLocked = api.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  most = std::max(most, waiting());
  // Releasing the lock lets the blocked children finish, so replies.get() can return.
  locker.exec("UNLOCK TABLES");
  auto all = replies.get();
  EXPECT_EQ(most, adminMost) << "children holding a connection at once";
  EXPECT_TRUE(apiWhileLocked) << "the API waited for the panel's children";
  std::string apiReply = api.get();
  auto apiDoc = nlohmann::json::parse(apiReply, nullptr, false);
  EXPECT_TRUE(apiDoc.is_object() && apiDoc.contains("success")) << apiReply;
  ASSERT_EQ(all.size(), 1000u);
  int served = 0, failed = 0;
  // Each reply must be either a success or exactly the broker's busy reply. failed counts every
  // other reply, but only the first three are printed.
  for (const auto& r : all) {
    if (r.find("\"success\": true") != std::string::npos) {
      served++;
    } else if (r != broker::tooManyConnections() && failed++ < 3) {
      ADD_FAILURE() << "neither a success nor broker_busy: " << r;
    }
  }
  EXPECT_EQ(failed, 0);
  // At least kMaxConnections of the 1000 requests must succeed; the rest may be refused as busy.
  EXPECT_GE(served, broker::kMaxConnections) << "every connection within the cap is served";
  // substr(21) drops the 20-character name "Max_used_connections" and its tab from the row; stoi
  // then reads the number and stops at the newline.
  int used = std::stoi(text("SHOW GLOBAL STATUS LIKE 'Max_used_connections'").substr(21));
  // The peak number of connections must stay below the server's max_connections.
  EXPECT_LT(used, std::stoi(text("SELECT @@max_connections")));
}

TEST_F(BrokerLive, AnIdleFloodOnOneSocketStarvesNoOther) {
  if (!uidOf("quorix-portal")) GTEST_SKIP() << "the rig has no quorix-portal user";
  passwd* portal = getpwnam("quorix-portal");
  // Several processes, each holding thousands of connections it never
  // writes on: together more than the broker has descriptors here.
  std::vector<IdleFlood> floods;
  int held = 0;
  // Six flood processes, each making up to 4000 idle connections; connected counts only those that
  // succeeded.
  for (int i = 0; i < 6; i++) {
    floods.push_back(
        holdIdleConnections("/run/quorix/portal.sock", portal->pw_uid, portal->pw_gid, 4000));
    held += floods.back().connected;
  }
  std::cout << held << " idle connections made to portal.sock\n";
  EXPECT_GT(held, 10 * broker::kMaxConnections);
  const std::string version =
      "{\n  \"success\": true,\n  \"results\": {\n    \"version\": [\n      {\n"
      "        \"version\": \"0.9.5\"\n      }\n    ]\n  }\n}\n";
  // Twelve admin requests, one after another, must each get the exact version reply; the timing of
  // each is printed.
  for (int i = 0; i < 12; i++) {
    auto t0 = std::chrono::steady_clock::now();
    std::string reply = askApp("admin", "quorix-admin", R"({"args":["version"]})");
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - t0);
    std::cout << "admin version " << i + 1 << ": " << ms.count() << " ms, " << reply.size()
              << " bytes\n";
    EXPECT_EQ(reply, version) << "request " << i + 1;
  }
  passwd* admin = getpwnam("quorix-admin");
  auto t0 = std::chrono::steady_clock::now();
  // Then twelve admin requests at once, each over its own connection.
  auto together = askManyAs("/run/quorix/admin.sock", admin->pw_uid, admin->pw_gid,
                            std::vector<std::string>(12, R"({"args":["version"]})"));
  std::cout << "12 admin versions at once: "
            << std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - t0)
                   .count()
            << " ms\n";
  ASSERT_EQ(together.size(), 12u);
  for (const auto& r : together) EXPECT_EQ(r, version);
  // The flooded socket itself answers at once, and says why.
  std::string login = askApp("portal", "quorix-portal",
                             R"({"args":["portal","login","--account=nobody"],"stdin":"x\n"})");
  auto doc = nlohmann::json::parse(login, nullptr, false);
  ASSERT_TRUE(doc.is_object()) << login;
  EXPECT_EQ(doc["errors"]["key"], "broker_busy") << login;
  // SIGKILL followed by waitpid reaps each flood process, which closes all of its connections.
  for (const auto& f : floods) {
    kill(f.pid, SIGKILL);
    waitpid(f.pid, nullptr, 0);
  }
}

}  // namespace
}  // namespace quorix::testing
