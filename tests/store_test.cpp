// The connection's guarantees: it never waits for ever on a server that has
// stopped answering, and it runs in strict mode whatever the server's.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/file.h"
#include "store/store.h"
#include "support/rig.h"
#include "support/run.h"

namespace quorix::testing {
namespace {

using namespace std::chrono_literals;

// A TCP listener that completes every connection and never says a word, as
// a hung server or a proxy that accepts and never relays does.
struct SilentListener {
  // Owns the listening socket for as long as the listener lives.
  UniqueFd fd;
  // The port the kernel chose, read back after binding.
  int port = 0;
  SilentListener() : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    // A zeroed address leaves sin_port at 0, so bind asks the kernel for any free loopback port.
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // listen lets the kernel complete each TCP handshake on its own, so clients connect although
    // nothing ever calls accept or writes; getsockname then reports the port that bind chose.
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), len) != 0 ||
        ::listen(fd.get(), 64) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("listener");
    // sin_port is in network byte order and must be converted before it is used as a number.
    port = ntohs(a.sin_port);
  }
};

TEST(Store, SilentServerFailsTheConnectionAtItsLimit) {
  QUORIX_REQUIRE_RIG();
  SilentListener silent;
  config::Config cfg = config::load();
  cfg.dbPort = std::to_string(silent.port);
  // Taken before the attempt so the assertion below measures the whole wait, greeting included.
  auto started = std::chrono::steady_clock::now();
  try {
    // Only the first limit is short (2 seconds); the other two are 600 seconds, so failing well
    // under a minute shows which one ended the wait.
    store::openWith(cfg, false, {2s, 600s, 600s});
    FAIL() << "connected to a server that never answered";
  } catch (const store::DbError& e) {
    EXPECT_NE(std::string(e.what()).find("the database is not answering"), std::string::npos)
        << e.what();
  }
  // The connect limit bounds the wait for the server's greeting, not the
  // much longer read limit.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
}

// The same silent server, reached through the program itself by pointing QUORIX_DB_PORT at it, so
// the test checks the exit status and the JSON error the user sees.
TEST(Store, CommandAgainstASilentServerFailsSayingSo) {
  QUORIX_REQUIRE_RIG();
  privateDirectories();
  SilentListener silent;
  RunResult r = quorix({"device", "list", "--output=json"}, "",
                       {{"QUORIX_DB_PORT", std::to_string(silent.port)}});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("\"connection_failed\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("the database is not answering"), std::string::npos) << r.out;
}

TEST(Store, StatementWithNoReplyFailsAtTheReadLimit) {
  QUORIX_REQUIRE_RIG();
  // A 1-second read limit against a statement that sleeps 5 seconds: the limit must end the wait
  // first.
  store::Db db = store::openWith(config::load(), false, {10s, 1s, 1s});
  try {
    db.query("SELECT SLEEP(5)");
    FAIL() << "the read limit did not end the wait";
  } catch (const store::DbError& e) {
    EXPECT_NE(std::string(e.what()).find("the database is not answering"), std::string::npos)
        << e.what();
  }
}

// A MariaDB server of the test's own, configured with an empty sql_mode as
// some servers are, ended by its pid.
class LaxServer : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORIX_REQUIRE_RIG();
    // The pid in the name keeps parallel runs apart; remove_all first clears what a killed earlier
    // run left behind.
    dir_ = "/tmp/quorix-lax-" + std::to_string(::getpid());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    RunResult init = runProgram({"mariadb-install-db", "--no-defaults", "--user=root",
                                 "--datadir=" + dir_ + "/data", "--skip-test-db",
                                 "--auth-root-authentication-method=normal"});
    ASSERT_EQ(init.status, 0) << init.err;
    // The temporary listener closes at the end of this statement, leaving a port that was free a
    // moment before.
    port_ = SilentListener().port;  // a port free a moment ago
    pid_ = ::fork();
    // The child only runs the server; _exit(127) ends it if exec fails, without running the test
    // process's exit handlers.
    if (pid_ == 0) {
      ::execlp("mariadbd", "mariadbd", "--no-defaults", "--user=root",
               ("--datadir=" + dir_ + "/data").c_str(), ("--socket=" + dir_ + "/sock").c_str(),
               ("--port=" + std::to_string(port_)).c_str(), "--bind-address=127.0.0.1",
               "--skip-grant-tables", "--sql-mode=", ("--log-error=" + dir_ + "/err").c_str(),
               nullptr);
      ::_exit(127);
    }
    cfg_ = config::load();
    cfg_.dbPort = std::to_string(port_);
    // Empty because the database lax does not exist until the server first accepts a statement.
    cfg_.dbName = "";
    // Up to 300 tries, 100 ms apart, about 30 seconds; the first successful CREATE DATABASE shows
    // the server is up, and return skips the failure below.
    for (int i = 0; i < 300; i++) {
      try {
        store::openWith(cfg_, false).exec("CREATE DATABASE lax");
        cfg_.dbName = "lax";
        return;
      } catch (const store::DbError&) {
        std::this_thread::sleep_for(100ms);
      }
    }
    FAIL() << "the lax server did not start";
  }
  void TearDown() override {
    // pid_ stays -1 and dir_ empty when SetUp stopped early, so only what was made is undone;
    // waitpid reaps the killed server.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  config::Config cfg_;

 private:
  std::string dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

TEST_F(LaxServer, EveryConnectionIsStrictAndKeepsTheServersOtherModes) {
  store::Db db = store::openWith(cfg_, false);
  EXPECT_EQ(db.query("SELECT @@GLOBAL.sql_mode").rows[0][0].value_or("?"), "");
  // The global mode stays empty while the session gains strict mode.
  EXPECT_EQ(db.query("SELECT @@SESSION.sql_mode").rows[0][0].value_or("?"), "STRICT_TRANS_TABLES");
  db.exec("SET GLOBAL sql_mode = 'ANSI_QUOTES'");
  store::Db next = store::openWith(cfg_, true);
  // After the global mode becomes ANSI_QUOTES, a new connection adds the strict flag to it rather
  // than replacing it.
  EXPECT_EQ(next.query("SELECT @@SESSION.sql_mode").rows[0][0].value_or("?"),
            "ANSI_QUOTES,STRICT_TRANS_TABLES");
}

TEST_F(LaxServer, OverlongAndOutOfRangeValuesAreRefusedNotCut) {
  store::Db db = store::openWith(cfg_, false);
  db.exec("CREATE TABLE t (name VARCHAR(4), at DATETIME NULL) ENGINE=InnoDB");
  struct Case {
    const char* sql;
  } cases[] = {{"INSERT INTO t (name) VALUES ('abcdefgh')"},
               {"INSERT INTO t (name, at) VALUES ('a', DATE_ADD(NOW(), INTERVAL 3000000 DAY))"}};
  for (const Case& c : cases) {
    EXPECT_THROW(db.exec(c.sql), store::DbError) << c.sql;
  }
  // No row at all shows both statements were refused, not stored cut or zeroed.
  EXPECT_EQ(db.query("SELECT COUNT(*) FROM t").rows[0][0].value_or("?"), "0");
}

}  // namespace
}  // namespace quorix::testing
