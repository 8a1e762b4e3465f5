// The web apps' shared PHP code run as the apps run it: installed under
// /quorix/webapp, as the app's system user, with the PHP settings the
// hardened pools impose, against a real `quorix broker serve`.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "config/config.h"
#include "core/file.h"
#include "support/broker_process.h"
#include "support/php_app.h"
#include "support/rig.h"
#include "support/run.h"

namespace quorix::testing {
namespace {

namespace fs = std::filesystem;

const char* kTwig = "/usr/share/php/Twig/autoload.php";

// A socket that takes connections into its backlog and never answers.
UniqueFd silentSocket(const std::string& path, const passwd& owner) {
  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  fs::remove(path);
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(fd.get(), 8) != 0 || chown(path.c_str(), owner.pw_uid, owner.pw_gid) != 0)
    return UniqueFd();
  return fd;
}

class WebappLive : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (runProgram({"php", "-v"}).status != 0) GTEST_SKIP() << "php is not installed";
    if (!fs::exists(kTwig)) GTEST_SKIP() << "Debian's php-twig is not installed";
    if (!getpwnam("quorix-admin") || !getpwnam("quorix-portal"))
      GTEST_SKIP() << "the rig has no quorix-admin or quorix-portal user";
    migrate();
    install();
    // Long enough for any quick command, short enough to stop a stuck one.
    broker_ = startBroker({{"QUORIX_BROKER_TIMEOUT_MS", "2000"}});
  }
  void TearDown() override {
    if (broker_ > 0) endBroker(broker_, std::chrono::seconds(60));
    DbTest::TearDown();
  }
  // The code where tools/install puts it, root's; each app's sessions/ its
  // user's alone. The portal gets a small app of the tests' own.
  void install() {
    const fs::path source = fs::path(QUORIX_TEST_DATA).parent_path() / "webapp";
    const auto recursive = fs::copy_options::recursive | fs::copy_options::overwrite_existing;
    fs::create_directories("/quorix/webapp/shared");
    fs::copy(source / "shared", "/quorix/webapp/shared", recursive);
    for (const std::string app : {"admin", "portal"}) {
      fs::create_directories("/quorix/webapp/" + app + "/tests");
      fs::copy(source / "tests", "/quorix/webapp/" + app + "/tests", recursive);
      const std::string sessions = "/quorix/webapp/" + app + "/sessions";
      fs::create_directories(sessions);
      passwd* pw = getpwnam(("quorix-" + app).c_str());
      ASSERT_EQ(chown(sessions.c_str(), pw->pw_uid, pw->pw_gid), 0);
      fs::permissions(sessions, fs::perms::owner_all);
    }
    fs::copy(source / "tests" / "fixture_app", "/quorix/webapp/portal", recursive);
    fs::create_directories("/quorix/webapp/api/tests");
    fs::copy(source / "api", "/quorix/webapp/api", recursive);
    fs::copy(source / "tests", "/quorix/webapp/api/tests", recursive);
  }
  // Runs one test script of webapp/tests as the app's user.
  void php(const std::string& app, const std::vector<std::string>& args) {
    runPhpChecks(app, args);
  }
  pid_t broker_ = -1;
};

TEST_F(WebappLive, TheBrokerClientReadsEachKindOfAnswer) {
  struct {
    const char* app;
    const char* kase;
    const char* socket;
  } cases[] = {
      {"admin", "answers", "/run/quorix/admin.sock"},
      {"admin", "command_error", "/run/quorix/admin.sock"},
      {"portal", "refused", "/run/quorix/portal.sock"},
      {"portal", "flag_in_a_value", "/run/quorix/portal.sock"},
      {"portal", "unreachable", "/run/quorix/nowhere.sock"},
      // Another app's socket: the file mode keeps the portal out.
      {"portal", "unreachable", "/run/quorix/admin.sock"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.app) + " " + c.kase + " " + c.socket);
    php(c.app, {"broker_client_test.php", c.kase, c.socket});
  }
}

TEST_F(WebappLive, TheRequestCarriesTheVisitorsAddressActorStdinAndSession) {
  // The broker's children read the configuration file, not the test's
  // environment.
  config::set("WG_ENDPOINT", "old.example");
  php("admin", {"broker_client_test.php", "audited", "/run/quorix/admin.sock"});
  EXPECT_EQ(text("SELECT actor, ip, action FROM audit_log WHERE action = 'settings.set'"),
            "admin:web\t192.0.2.7\tsettings.set\n");

  RunResult made = quorix({"--output=json", "account", "create", "--username=alice",
                           "--email=alice@example.net", "--package="});
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  std::string password =
      nlohmann::json::parse(made.out)["results"]["account"][0].value("password", "");
  php("portal",
      {"broker_client_test.php", "signed_in", "/run/quorix/portal.sock", "alice", password});
}

TEST_F(WebappLive, ACommandStoppedByTheBrokerIsAnEmptyReply) {
  // The command waits for the table until the broker's limit stops it.
  db().exec("LOCK TABLES packages WRITE");
  php("admin", {"broker_client_test.php", "empty", "/run/quorix/admin.sock"});
  db().exec("UNLOCK TABLES");
}

TEST_F(WebappLive, ABrokerThatNeverAnswersIsCutOffByTheTimeLimit) {
  passwd* pw = getpwnam("quorix-portal");
  UniqueFd silent = silentSocket("/run/quorix/silent.sock", *pw);
  ASSERT_GE(silent.get(), 0) << std::strerror(errno);
  php("portal", {"broker_client_test.php", "silent", "/run/quorix/silent.sock"});
}

// POST /api/v1/COMMAND/ACTION is one `api exec` through the api socket; the
// status fits the envelope's error code.
TEST_F(WebappLive, TheApiAnswersEachOutcomeWithItsStatus) {
  if (!getpwnam("quorix-api")) GTEST_SKIP() << "the rig has no quorix-api user";
  auto token = [&](const std::string& name, const std::string& scope) {
    RunResult r =
        quorix({"--output=json", "apiToken", "create", "--name=" + name, "--scope=" + scope});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return nlohmann::json::parse(r.out)["results"]["api_token"][0].value("token", "");
  };
  // Installed beside the app, as the program writes it.
  RunResult doc = quorix({"__openapi"});
  ASSERT_EQ(doc.status, 0) << doc.err;
  writeFile("/quorix/webapp/api/openapi.json", doc.out);
  std::string all = token("ops", "settings.get,device.delete,package.create");
  std::string narrow = token("reader", "device.list");
  php("api", {"api_test.php", "/run/quorix/api.sock", all, narrow});
  EXPECT_EQ(text("SELECT actor, ip, action, target FROM audit_log WHERE action = 'package.create'"),
            "api:ops\t198.51.100.4\tpackage.create\tbasic\n");
}

TEST_F(WebappLive, RepliesThatAreNoEnvelopeBecomeErrors) {
  php("portal", {"reply_test.php"});
}

TEST_F(WebappLive, ThePageFrameEscapesRefusesForeignFormsAndNeverAnswersBlank) {
  php("portal", {"frame_test.php", "/quorix/webapp/portal"});
}

TEST_F(WebappLive, APageThatDiesOfAFatalErrorStillAnswersALine) {
  php("portal", {"fatal_test.php", "/quorix/webapp/portal"});
}

}  // namespace
}  // namespace quorix::testing
