// The ipban commands against a real fail2ban server of the test's own: bans
// from a jail's log and by hand, permanent bans, unbans, threshold overrides
// that survive a jail's restart, and bad input that changes nothing.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/file.h"
#include "core/strings.h"
#include "fail2ban/fail2ban.h"
#include "support/fail2ban_server.h"
#include "support/rig.h"
#include "support/run.h"

namespace quorix::testing {
namespace {

using nlohmann::json;

class IpbanServer : public Fail2banTest {
 protected:
  std::vector<Fail2banJail> jails() const override {
    return {{"sshd", "maxretry = 3\n"}, {"panel", ""}, {"forever", "bantime = -1\n"}};
  }
  json run(std::vector<std::string> args) {
    args.insert(args.begin(), "--output=json");
    RunResult r = quorix(args);
    json out = json::parse(r.out, nullptr, false);
    EXPECT_EQ(r.status, out.value("success", false) ? 0 : 1) << r.out << r.err;
    return out;
  }
  json ok(std::vector<std::string> args) {
    json out = run(args);
    EXPECT_EQ(out["success"], true) << out.dump();
    return out["results"]["ipban"];
  }
  // The bans of one jail as `ipban list` shows them.
  json bans(const std::string& jail) {
    return ok({"ipban", "list", "--jail=" + jail})[0]["banned_ips"];
  }
  std::string live(const std::string& jail, const std::string& option) {
    return std::string(trim(server().client({"get", jail, option}).out));
  }
};

TEST_F(IpbanServer, BansFromTheLogAndByHandAreListedAndLiftedExactly) {
  server().failLogins("sshd", "192.0.2.7", 3);
  json seen;
  for (int i = 0; i < 100 && seen.empty(); i++) {
    seen = bans("sshd");
    if (seen.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(seen.size(), 1u) << "no ban after three failures: " << seen.dump();
  EXPECT_EQ(seen[0]["ip"], "192.0.2.7");
  EXPECT_EQ(seen[0]["permanent"], false);
  EXPECT_GT(seen[0]["remaining_seconds"].get<long long>(), 0);
  EXPECT_LE(seen[0]["remaining_seconds"].get<long long>(), 600);
  EXPECT_TRUE(seen[0]["unban_at"].is_string());

  EXPECT_EQ(ok({"ipban", "ban", "--ip=10.1.2.3/8", "--jail=panel", "--currentIp=192.0.2.1"}),
            json::parse(R"([{"ip": "10.0.0.0/8", "jail": "panel"}])"));
  EXPECT_EQ(quorix({"ipban", "ban", "--ip=2001:DB8::9", "--jail=forever"}).out,
            "2001:db8::9 banned in jail \"forever\"\n");
  EXPECT_EQ(bans("forever"), json::parse(R"([{"ip": "2001:db8::9", "permanent": true}])"));
  json all = ok({"ipban", "list"});
  ASSERT_EQ(all.size(), 3u);
  for (const json& jail : all)
    if (jail["jail"] == "panel") {
      ASSERT_EQ(jail["banned_ips"].size(), 1u);
      EXPECT_EQ(jail["banned_ips"][0]["ip"], "10.0.0.0/8");
    }
  EXPECT_EQ(quorix({"ipban", "list"}).out, "3 jail(s)\n");

  // An address inside a banned block is not banned on its own: fail2ban
  // lifts nothing and the block stays.
  json inside = run({"ipban", "unban", "--ip=10.1.2.3"});
  EXPECT_EQ(inside["errors"], json::parse(R"({"code": "not_found", "key": "not_banned",
      "msg": "10.1.2.3 is not banned in any jail"})"));
  EXPECT_EQ(bans("panel").size(), 1u);
  EXPECT_EQ(quorix({"ipban", "unban", "--ip=10.0.0.0/8"}).out, "10.0.0.0/8 unbanned\n");
  EXPECT_EQ(bans("panel"), json::array());
  EXPECT_EQ(text("SELECT action, target, detail FROM audit_log ORDER BY id"),
            "ipban.ban\t10.0.0.0/8\tpanel\n"
            "ipban.ban\t2001:db8::9\tforever\n"
            "ipban.unban\t10.0.0.0/8\t\n");
}

TEST_F(IpbanServer, OverridesChangeTheLiveJailKeepItsBansAndReset) {
  ASSERT_EQ(server().client({"set", "sshd", "banip", "203.0.113.5"}).status, 0);
  std::string defaultFindtime = live("sshd", "findtime"), defaultBantime = live("sshd", "bantime");

  EXPECT_EQ(ok({"ipban", "configure", "--jail=sshd", "--maxretry=1000", "--findtime=31536000"}),
            json::parse(R"([{"bantime_seconds": )" + defaultBantime +
                        R"(, "findtime_seconds": 31536000, "jail": "sshd", "maxretry": 1000}])"));
  EXPECT_EQ(live("sshd", "maxretry"), "1000");
  RunResult second = quorix({"ipban", "configure", "--jail=sshd", "--bantime=900"});
  EXPECT_EQ(second.out, "jail \"sshd\": maxretry=1000 findtime=31536000s bantime=900s\n");
  EXPECT_EQ(readFile(fail2ban::kOverridesPath).value_or(""),
            "# managed by quorix \u2014 do not edit by hand, see `quorix ipban configure`\n"
            "\n[sshd]\nmaxretry = 1000\nfindtime = 31536000\nbantime = 900\n");
  EXPECT_EQ(live("sshd", "bantime"), "900");
  ASSERT_EQ(bans("sshd").size(), 1u);
  EXPECT_EQ(bans("sshd")[0]["ip"], "203.0.113.5");

  EXPECT_EQ(ok({"ipban", "configure", "--jail=sshd", "--reset"})[0]["maxretry"], 3);
  EXPECT_EQ(live("sshd", "maxretry"), "3");
  EXPECT_EQ(live("sshd", "findtime"), defaultFindtime);
  EXPECT_EQ(live("sshd", "bantime"), defaultBantime);
  EXPECT_EQ(readFile(fail2ban::kOverridesPath).value_or(""),
            "# managed by quorix \u2014 do not edit by hand, see `quorix ipban configure`\n");
  EXPECT_EQ(text("SELECT COUNT(*) FROM ipban_overrides"), "0\n");
  EXPECT_EQ(text("SELECT detail FROM audit_log WHERE action = 'ipban.configure' ORDER BY id"),
            "maxretry=1000 findtime=31536000 bantime=" + defaultBantime +
                " reset=false\nmaxretry=1000 findtime=31536000 bantime=900 reset=false\n"
                "maxretry=3 findtime=" +
                defaultFindtime + " bantime=" + defaultBantime + " reset=true\n");
  EXPECT_EQ(ok({"ipban", "thresholds", "--jail=sshd"}),
            json::parse(R"([{"bantime_seconds": )" + defaultBantime + R"(, "findtime_seconds": )" +
                        defaultFindtime + R"(, "jail": "sshd", "maxretry": 3}])"));
}

TEST_F(IpbanServer, BadInputChangesNothing) {
  const std::string loopback = "the loopback address cannot be banned";
  struct Case {
    std::vector<std::string> args;
    std::string code, key, msg;
  } cases[] = {
      {{"ban", "--ip=10.0.0.300", "--jail=sshd"},
       "validation_error",
       "invalid_ip",
       "\"10.0.0.300\" is not a valid IP address or CIDR block"},
      {{"ban", "--jail=sshd"},
       "validation_error",
       "invalid_ip",
       "\"\" is not a valid IP address or CIDR block"},
      {{"ban", "--ip=fe80::1%eth0", "--jail=sshd"},
       "validation_error",
       "invalid_ip",
       "\"fe80::1%eth0\" is not a valid IP address or CIDR block"},
      {{"ban", "--ip=010.1.2.3", "--jail=sshd"},
       "validation_error",
       "invalid_ip",
       "\"010.1.2.3\" is not a valid IP address or CIDR block"},
      {{"unban", "--ip=10.1.2.3/33"},
       "validation_error",
       "invalid_ip",
       "\"10.1.2.3/33\" is not a valid IP address or CIDR block"},
      {{"ban", "--ip=127.0.0.1", "--jail=sshd"}, "validation_error", "invalid_ip", loopback},
      {{"ban", "--ip=127.0.0.0/8", "--jail=sshd"}, "validation_error", "invalid_ip", loopback},
      {{"ban", "--ip=0.0.0.0/0", "--jail=sshd"}, "validation_error", "invalid_ip", loopback},
      {{"ban", "--ip=::1", "--jail=sshd"}, "validation_error", "invalid_ip", loopback},
      {{"ban", "--ip=::/1", "--jail=sshd"}, "validation_error", "invalid_ip", loopback},
      {{"ban", "--ip=::/0", "--jail=sshd"}, "validation_error", "invalid_ip", loopback},
      {{"ban", "--ip=::ffff:127.0.0.1", "--jail=sshd"}, "validation_error", "invalid_ip", loopback},
      {{"ban", "--ip=::ffff:127.0.0.1/128", "--jail=sshd"},
       "validation_error",
       "invalid_ip",
       loopback},
      {{"ban", "--ip=192.0.2.7"},
       "validation_error",
       "jail_required",
       "--jail is required (see `ipban list`)"},
      {{"ban", "--ip=192.0.2.7", "--jail=nosuch"},
       "not_found",
       "jail_not_found",
       "\"nosuch\" is not a known fail2ban jail"},
      {{"ban", "--ip=10.0.0.0/8", "--jail=sshd", "--currentIp=10.9.9.9"},
       "permission_denied",
       "would_lock_out",
       "this ban would cut off your own address"},
      {{"ban", "--ip=::ffff:10.9.9.9", "--jail=sshd", "--currentIp=10.9.9.9"},
       "permission_denied",
       "would_lock_out",
       "this ban would cut off your own address"},
      {{"list", "--jail=nosuch"},
       "not_found",
       "jail_not_found",
       "\"nosuch\" is not a known fail2ban jail"},
      {{"configure", "--maxretry=3"},
       "validation_error",
       "jail_required",
       "--jail is required (see `ipban thresholds`)"},
      {{"configure", "--jail=nosuch", "--maxretry=3"},
       "not_found",
       "jail_not_found",
       "\"nosuch\" is not a known fail2ban jail"},
      {{"configure", "--jail=sshd"},
       "validation_error",
       "no_change",
       "give at least one of --maxretry, --findtime, --bantime, or --reset"},
      {{"configure", "--jail=sshd", "--bantime=0"},
       "validation_error",
       "invalid_value",
       "--bantime must be between 1 and 31536000"},
      {{"configure", "--jail=sshd", "--maxretry=1001"},
       "validation_error",
       "invalid_value",
       "--maxretry must be between 1 and 1000"},
      {{"configure", "--jail=sshd", "--findtime=31536001"},
       "validation_error",
       "invalid_value",
       "--findtime must be between 1 and 31536000"},
      {{"configure", "--jail=sshd", "--reset", "--maxretry=3"},
       "validation_error",
       "reset_exclusive",
       "--reset cannot be combined with the thresholds"},
      {{"configure", "--jail=sshd", "--maxretry="},
       "unknown_error",
       "unexpected_error",
       "invalid argument \"\" for \"--maxretry\" flag: not an integer (write --maxretry=N with N "
       "a whole number)"},
  };
  for (Case& c : cases) {
    c.args.insert(c.args.begin(), "ipban");
    json out = run(c.args);
    EXPECT_EQ(out["errors"], (json{{"code", c.code}, {"key", c.key}, {"msg", c.msg}}))
        << fmt::format("{}", fmt::join(c.args, " "));
  }
  for (const char* jail : {"sshd", "panel", "forever"})
    EXPECT_EQ(bans(jail), json::array()) << jail;
  EXPECT_EQ(live("sshd", "maxretry"), "3");
  EXPECT_FALSE(std::filesystem::exists(fail2ban::kOverridesPath));
  EXPECT_EQ(text("SELECT COUNT(*) FROM ipban_overrides"), "0\n");
  EXPECT_EQ(text("SELECT COUNT(*) FROM audit_log"), "0\n");
}

// Without a running server a named jail is unknown, while the whole list
// cannot be read.
TEST(IpbanWithoutServer, NamedJailIsUnknownAndTheListFails) {
  QUORIX_REQUIRE_RIG();
  privateDirectories();
  // Hides the socket of any server this node might run.
  std::filesystem::create_directories("/run/fail2ban");
  ASSERT_EQ(::mount("tmpfs", "/run/fail2ban", "tmpfs", 0, "mode=0755"), 0);
  RunResult named = quorix({"--output=json", "ipban", "thresholds", "--jail=sshd"});
  EXPECT_NE(named.out.find("\"jail_not_found\""), std::string::npos) << named.out;
  for (const char* action : {"list", "thresholds"}) {
    RunResult all = quorix({"--output=json", "ipban", action});
    EXPECT_EQ(all.status, 1);
    EXPECT_NE(all.out.find("\"jails_query_failed\""), std::string::npos) << all.out;
  }
}

// A restored or hand-edited override whose jail would open a section of its
// own, or whose value the commands would refuse, stays out of the file;
// the jail being configured still gets its values, and the reply names
// what was left out.
TEST_F(IpbanServer, OverridesTheCommandsWouldRefuseStayOutOfTheFile) {
  db().exec(
      "INSERT INTO ipban_overrides (id, jail, maxretry, findtime, bantime) VALUES"
      " ('inject', 'panel]\nmaxretry = 1\n[sshd', NULL, NULL, NULL),"
      " ('bounds', 'forever', 0, NULL, NULL),"
      " ('default', 'DEFAULT', 2, NULL, NULL)");
  json reply = run({"ipban", "configure", "--jail=sshd", "--maxretry=5"});
  EXPECT_EQ(reply["errors"].value("code", ""), "system_error") << reply.dump();
  EXPECT_EQ(reply["errors"].value("key", ""), "rows_skipped") << reply.dump();
  EXPECT_EQ(reply["errors"].value("msg", ""),
            "left out of /etc/fail2ban/jail.d/zz-quorix-ipban.conf: ipban_overrides id default"
            " (invalid jail name); ipban_overrides id bounds (maxretry out of bounds);"
            " ipban_overrides id inject (invalid jail name)");
  EXPECT_EQ(readFile(fail2ban::kOverridesPath).value_or(""),
            "# managed by quorix \u2014 do not edit by hand, see `quorix ipban configure`\n"
            "\n[sshd]\nmaxretry = 5\n");
  EXPECT_EQ(live("sshd", "maxretry"), "5");
  EXPECT_EQ(text("SELECT detail FROM audit_log WHERE action = 'ipban.configure'"),
            "maxretry=5 findtime=" + live("sshd", "findtime") +
                " bantime=" + live("sshd", "bantime") + " reset=false\n");
}

}  // namespace
}  // namespace quorix::testing
