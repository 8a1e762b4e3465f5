// The clock commands against the real timedatectl and timedated, in a
// systemd booted in a container that shares the server node's network (so
// the rig's MariaDB takes the audit rows). The container never gets the
// capability to set the clock: the clock is the host's.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/strings.h"
#include "support/rig.h"
#include "support/run.h"
#include "support/systemd_container.h"

namespace quorix::testing {
namespace {

using nlohmann::json;

class DatetimeUnderSystemd : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    migrate();
    std::string why = container.boot();
    if (!why.empty()) GTEST_SKIP() << "cannot boot systemd in a container here: " << why;
  }
  void TearDown() override {
    EXPECT_TRUE(container.stop()) << "the container is still running";
    DbTest::TearDown();
  }
  // The envelope of `quorix --output=json datetime ARGS` run inside.
  json datetime(std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/local/bin/quorix", "--output=json", "datetime"});
    RunResult r = container.run(args);
    json out = json::parse(r.out, nullptr, false);
    return out.is_discarded() ? json("unparsed: " + r.out + r.err) : out;
  }
  std::string property(const std::string& name) {
    return std::string(trim(container.run({"timedatectl", "show", "-p", name, "--value"}).out));
  }
  std::string audit() { return text("SELECT action, target, detail FROM audit_log ORDER BY id"); }
  SystemdContainer container;
};

TEST_F(DatetimeUnderSystemd, ReadsZonesSetsTheZoneAndNtpAndCannotSetTheClock) {
  json got = datetime({"get"});
  ASSERT_EQ(got["success"], true) << got.dump();
  json status = got["results"]["datetime"][0];
  EXPECT_EQ(status["timezone"], property("Timezone"));
  EXPECT_EQ(status["ntp"], property("NTP") == "yes");
  // "Sun 2026-02-01 09:00:00 UTC", whatever the zone's abbreviation.
  EXPECT_TRUE(re2::RE2::FullMatch(status["time"].get<std::string>(),
                                  R"(\w{3} \d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \S+)"))
      << status.dump();

  json zones = datetime({"timezones"})["results"]["timezones"];
  // The views point into this text, which must outlive them.
  const std::string listing = container.run({"timedatectl", "list-timezones"}).out;
  std::vector<std::string_view> listed = words(listing);
  ASSERT_GT(listed.size(), 400u);
  ASSERT_EQ(zones.size(), listed.size());
  for (size_t i = 0; i < listed.size(); i++) EXPECT_EQ(zones[i]["name"], listed[i]);

  std::string other = property("Timezone") == "Europe/Paris" ? "Asia/Tokyo" : "Europe/Paris";
  json set = datetime({"setTimezone", "--timezone=" + other});
  EXPECT_EQ(set["results"]["datetime"][0]["timezone"], other) << set.dump();
  EXPECT_EQ(property("Timezone"), other);
  EXPECT_EQ(datetime({"setTimezone", "--timezone=europe/paris"})["errors"]["key"],
            "invalid_timezone");

  // timesyncd (masked by the harness) does not run in a container: NTP is
  // switched on and still reads off, which is what the command reports.
  ASSERT_TRUE(std::filesystem::remove("/etc/systemd/system/systemd-timesyncd.service"));
  ASSERT_EQ(container.run({"systemctl", "daemon-reload"}).status, 0);
  json refused = datetime({"setNtp", "--enabled=true"});
  EXPECT_EQ(refused["results"]["datetime"][0],
            json::parse(R"({"ntp": false, "ntp_synchronized": false})"))
      << refused.dump();

  // Allowed to run, it runs (it reaches no server: srv has no route out).
  writeFile("/etc/systemd/system/systemd-timesyncd.service.d/container.conf",
            "[Unit]\nConditionVirtualization=\n");
  ASSERT_EQ(container.run({"systemctl", "daemon-reload"}).status, 0);
  json on = datetime({"setNtp", "--enabled=true"});
  EXPECT_EQ(on["results"]["datetime"][0]["ntp"], true) << on.dump();
  EXPECT_EQ(property("NTP"), "yes");

  json whileOn = datetime({"setTime", "--datetime=2026-02-01 10:00:00"});
  EXPECT_EQ(whileOn["errors"]["key"], "ntp_enabled") << whileOn.dump();

  json off = datetime({"setNtp", "--enabled=false"});
  EXPECT_EQ(off["results"]["datetime"][0]["ntp"], false) << off.dump();
  json denied = datetime({"setTime", "--datetime=2026-02-01 10:00:00"});
  EXPECT_EQ(denied["errors"]["key"], "timedatectl_failed") << denied.dump();
  EXPECT_EQ(denied["errors"]["msg"],
            "timedatectl set-time: exit status 1: Failed to set time: Access denied");

  EXPECT_EQ(audit(), "datetime.setTimezone\t" + other +
                         "\t\n"
                         "datetime.setNtp\tntp\ttrue\n"
                         "datetime.setNtp\tntp\ttrue\n"
                         "datetime.setNtp\tntp\tfalse\n");
}

}  // namespace
}  // namespace quorix::testing
