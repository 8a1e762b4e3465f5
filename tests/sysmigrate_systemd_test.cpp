// `db migrate` against a real systemd, booted in a container that shares
// the server node's network (so the rig's MariaDB answers on 127.0.0.1).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include "core/strings.h"
#include "support/rig.h"
#include "support/run.h"
#include "support/systemd_container.h"

namespace quorix::testing {
namespace {

using nlohmann::json;

class UnderSystemd : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::string why = container.boot();
    if (!why.empty()) GTEST_SKIP() << "cannot boot systemd in a container here: " << why;
  }
  void TearDown() override {
    EXPECT_TRUE(container.stop()) << "the container is still running";
    DbTest::TearDown();
  }
  json migrate() {
    RunResult r = container.run({"/usr/local/bin/quorix", "--output=json", "db", "migrate"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    json out = json::parse(r.out, nullptr, false);
    if (out.is_discarded()) return json::object();
    return out["results"]["db"][0];
  }
  bool isSocket(const std::string& inside) {
    struct stat st;
    return ::stat(container.path(inside).c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
  }
  SystemdContainer container;
};

TEST_F(UnderSystemd, DbMigrateOrdersWireGuardAndStartsTheBroker) {
  json first = migrate();
  EXPECT_EQ(first["system_warnings"], json::array()) << first.dump();
  EXPECT_EQ(first["system_applied"],
            json({"wg-quick drop-in", "login banner", "broker unit", "broker started"}))
      << first.dump();

  RunResult show = container.run({"systemctl", "show", "-p", "DropInPaths,After", "wg-quick@wg0"});
  EXPECT_NE(show.out.find("DropInPaths=/etc/systemd/system/wg-quick@wg0.service.d/quorix.conf"),
            std::string::npos)
      << show.out;
  EXPECT_NE(show.out.find("mariadb.service"), std::string::npos) << show.out;

  EXPECT_EQ(trim(container.run({"systemctl", "is-active", "quorix-broker"}).out), "active");
  EXPECT_EQ(trim(container.run({"systemctl", "is-enabled", "quorix-broker"}).out), "enabled");
  bool sockets = false;
  for (int i = 0; i < 100 && !sockets; i++) {
    sockets = isSocket("/run/quorix/admin.sock") && isSocket("/run/quorix/portal.sock") &&
              isSocket("/run/quorix/api.sock");
    if (!sockets) usleep(50000);
  }
  EXPECT_TRUE(sockets) << container.run({"journalctl", "-u", "quorix-broker", "--no-pager"}).out;
  std::string pid = container.run({"systemctl", "show", "-p", "MainPID", "quorix-broker"}).out;

  json second = migrate();
  EXPECT_EQ(second["system_applied"], json::array()) << second.dump();
  EXPECT_EQ(second["system_warnings"], json::array()) << second.dump();
  // A running broker is never restarted by a migration.
  EXPECT_EQ(container.run({"systemctl", "show", "-p", "MainPID", "quorix-broker"}).out, pid);
}

}  // namespace
}  // namespace quorix::testing
