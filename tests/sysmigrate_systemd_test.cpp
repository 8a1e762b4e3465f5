// `db migrate` against a real systemd, booted in a container that shares
// the server node's network (so the rig's MariaDB answers on 127.0.0.1).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "core/file.h"
#include "core/process.h"
#include "core/strings.h"
#include "support/rig.h"
#include "support/run.h"
#include "support/systemd_container.h"
#include "sysmigrate/sysmigrate.h"

namespace quorix::testing {
namespace {

using nlohmann::json;

class UnderSystemd : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // boot() returns an empty string on success and a reason otherwise; a non-empty reason turns
    // the whole test into a skip rather than a failure.
    std::string why = container.boot();
    if (!why.empty()) GTEST_SKIP() << "cannot boot systemd in a container here: " << why;
  }
  void TearDown() override {
    // The container is stopped before the base fixture tears down, the reverse of the order SetUp
    // brought them up in.
    EXPECT_TRUE(container.stop()) << "the container is still running";
    DbTest::TearDown();
  }
  // Runs the installed binary inside the container with JSON output and returns the first db
  // result. Output that does not parse gives an empty object, so the caller's comparisons fail and
  // print the dump instead of throwing.
  json migrate() {
    RunResult r = container.run({"/usr/local/bin/quorix", "--output=json", "db", "migrate"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    json out = json::parse(r.out, nullptr, false);
    if (out.is_discarded()) return json::object();
    // On a non-const json, operator[] creates missing keys, so absent results come back as null
    // rather than raising an exception.
    return out["results"]["db"][0];
  }
  // Maps the in-container path to the host through container.path() and is true only when stat
  // succeeds and finds a socket.
  bool isSocket(const std::string& inside) {
    struct stat st;
    return ::stat(container.path(inside).c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
  }
  SystemdContainer container;
};

TEST_F(UnderSystemd, DbMigrateOrdersWireGuardAndStartsTheBroker) {
  json first = migrate();
  EXPECT_EQ(first["system_warnings"], json::array()) << first.dump();
  // The applied steps must match exactly and in this order, so an extra, missing or reordered step
  // fails the test.
  EXPECT_EQ(first["system_applied"],
            json({"wg-quick drop-in", "login banner", "broker unit", "broker started",
                  "panel tasks created: collect, database-backup, backup-remote-sync, "
                  "audit-prune, history-prune, update-check, webhook-deliver"}))
      << first.dump();

  // Both the loaded drop-in path and the After= ordering come from systemd itself, so this checks
  // that systemd really read the drop-in.
  RunResult show = container.run({"systemctl", "show", "-p", "DropInPaths,After", "wg-quick@wg0"});
  EXPECT_NE(show.out.find("DropInPaths=/etc/systemd/system/wg-quick@wg0.service.d/quorix.conf"),
            std::string::npos)
      << show.out;
  EXPECT_NE(show.out.find("mariadb.service"), std::string::npos) << show.out;

  EXPECT_EQ(trim(container.run({"systemctl", "is-active", "quorix-broker"}).out), "active");
  EXPECT_EQ(trim(container.run({"systemctl", "is-enabled", "quorix-broker"}).out), "enabled");
  bool sockets = false;
  // Polls up to 100 times at 50 ms, about 5 s, until all three broker sockets exist.
  for (int i = 0; i < 100 && !sockets; i++) {
    sockets = isSocket("/run/quorix/admin.sock") && isSocket("/run/quorix/portal.sock") &&
              isSocket("/run/quorix/api.sock");
    if (!sockets) usleep(50000);
  }
  EXPECT_TRUE(sockets) << container.run({"journalctl", "-u", "quorix-broker", "--no-pager"}).out;
  // The raw "MainPID=..." line is kept and compared textually after the second migration.
  std::string pid = container.run({"systemctl", "show", "-p", "MainPID", "quorix-broker"}).out;

  // A second run on a settled system must apply nothing and warn about nothing.
  json second = migrate();
  EXPECT_EQ(second["system_applied"], json::array()) << second.dump();
  EXPECT_EQ(second["system_warnings"], json::array()) << second.dump();
  // A running broker is never restarted by a migration.
  EXPECT_EQ(container.run({"systemctl", "show", "-p", "MainPID", "quorix-broker"}).out, pid);
}

// The admin app's own PHP-FPM, run by systemd from the unit db migrate
// keeps current, with the real php-fpm8.2 judging each pool edit.
class PhpFpmUnderSystemd : public UnderSystemd {
 protected:
  void SetUp() override {
    // Checked before booting, so no container is started when the tool is absent.
    if (proc::findTool("php-fpm8.2").empty()) GTEST_SKIP() << "php8.2-fpm is not installed";
    UnderSystemd::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    writeFile(kConf + "/php-fpm.conf",
              "[global]\npid = /run/php/quorix-admin-fpm.pid\n"
              "error_log = /quorix/logs/php-fpm-admin.log\n"
              "include = " +
                  kConf + "/pool.d/*.conf\n");
    writeFile(kPool, kPlainPool);
    std::filesystem::create_directories("/quorix/logs");
    // An older unit, as an earlier release installed it.
    std::string stale = sysmigrate::phpFpmUnit("admin", "quorix-admin", "8.2");
    // The stock unit text must contain this 18-byte line; if find returned npos, replace would
    // throw std::out_of_range.
    stale.replace(stale.find("ProtectClock=true\n"), 18, "");
    writeFile("/etc/systemd/system/quorix-admin-fpm.service", stale);
    // daemon-reload makes systemd read the stale unit just written before it is started.
    container.run({"mkdir", "-p", "/run/php"});
    container.run({"systemctl", "daemon-reload"});
    RunResult started = container.run({"systemctl", "start", "quorix-admin-fpm"});
    // A unit that will not start here makes the test a skip and prints the unit's journal as the
    // reason.
    if (started.status != 0)
      GTEST_SKIP() << "PHP-FPM's unit cannot start in this container: " << started.err
                   << container.run({"journalctl", "-u", "quorix-admin-fpm", "--no-pager"}).out;
  }
  // With --value only the PID is printed; systemd reports 0 when there is no main process.
  std::string mainPid() {
    return std::string(trim(
        container.run({"systemctl", "show", "-p", "MainPID", "--value", "quorix-admin-fpm"}).out));
  }
  const std::string kConf = "/etc/php/8.2/fpm-quorix-admin";
  const std::string kPool = kConf + "/pool.d/quorix-admin.conf";
  const std::string kPlainPool =
      "[quorix-admin]\nuser = quorix-admin\ngroup = quorix-admin\n"
      "listen = /run/php/quorix-admin.sock\npm = static\npm.max_children = 1\n";
};

TEST_F(PhpFpmUnderSystemd, UnitAndPoolsFollowTheReleaseAndABadPoolIsPutBack) {
  // A stale unit: rewritten after php-fpm accepted the hardened pool, and a
  // restart scheduled rather than done under the running request.
  json first = migrate();
  EXPECT_NE(std::find(first["system_applied"].begin(), first["system_applied"].end(),
                      "PHP-FPM unit and pool admin (restart scheduled)"),
            first["system_applied"].end())
      << first.dump();
  EXPECT_EQ(first["system_warnings"], json::array()) << first.dump();
  EXPECT_EQ(readFileOrThrow("/etc/systemd/system/quorix-admin-fpm.service"),
            sysmigrate::phpFpmUnit("admin", "quorix-admin", "8.2"));
  EXPECT_EQ(readFileOrThrow(kPool), sysmigrate::withHardening(kPlainPool, "admin"));
  RunResult timers = container.run({"systemctl", "list-timers", "--all", "--no-pager"});
  EXPECT_NE(timers.out.find("quorix-restart-admin-"), std::string::npos) << timers.out;
  // Wait for the scheduled restart, so what follows sees the new unit.
  std::string before = mainPid();
  // A restart counts only when the PID differs from before, is not 0, and the unit is active
  // again.
  auto restarted = [&] {
    std::string pid = mainPid();
    return pid != before && pid != "0" &&
           trim(container.run({"systemctl", "is-active", "quorix-admin-fpm"}).out) == "active";
  };
  // Waits up to 400 times 50 ms, about 20 s, for the timer to fire.
  for (int i = 0; i < 400 && !restarted(); i++) usleep(50000);
  ASSERT_TRUE(restarted()) << "the scheduled restart never happened";

  // A pool-only change is a reload: the same main process goes on.
  writeFile(kPool, kPlainPool);
  std::string running = mainPid();
  // php-fpm says so in its log each time it has (re)read its pools.
  auto readyCount = [] {
    // A missing log counts as zero occurrences instead of failing.
    std::string log = readFile("/quorix/logs/php-fpm-admin.log").value_or("");
    size_t n = 0;
    // Searching again from at + 1 counts every occurrence, including ones that follow one another
    // directly.
    for (size_t at = log.find("ready to handle connections"); at != std::string::npos;
         at = log.find("ready to handle connections", at + 1))
      n++;
    return n;
  };
  size_t ready = readyCount();
  json second = migrate();
  EXPECT_EQ(second["system_applied"], json({"PHP-FPM pool hardening admin"})) << second.dump();
  // Polls up to 10 s for php-fpm to log one more ready line.
  for (int i = 0; i < 200 && readyCount() == ready; i++) usleep(50000);
  EXPECT_GT(readyCount(), ready) << "the pools were not read again";
  // An unchanged main PID shows the pools were reloaded rather than the service restarted.
  EXPECT_EQ(mainPid(), running);
  EXPECT_EQ(readFileOrThrow(kPool), sysmigrate::withHardening(kPlainPool, "admin"));

  // A pool php-fpm refuses is put back byte for byte and nothing reloads.
  const std::string broken = kPlainPool + std::string("pm.max_children = -1\r\n\0tail", 27);
  writeFile(kPool, broken);
  json third = migrate();
  ASSERT_EQ(third["system_warnings"].size(), 1u) << third.dump();
  // rfind with position 0 returns 0 only when the warning starts with the prefix; it is used as a
  // starts-with test.
  EXPECT_EQ(third["system_warnings"][0].get<std::string>().rfind(
                "PHP-FPM pool admin left as it was: ", 0),
            0u)
      << third.dump();
  EXPECT_EQ(third["system_applied"], json::array()) << third.dump();
  EXPECT_EQ(readFileOrThrow(kPool), broken);
  EXPECT_EQ(mainPid(), running);
}

}  // namespace
}  // namespace quorix::testing
