// The clock commands against a recording timedatectl: what they run, what
// they read back, what they refuse before running anything, and when they
// write the audit journal.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/app_error.h"
#include "core/file.h"
#include "support/rig.h"
#include "support/run.h"
#include "systemclock/systemclock.h"

namespace quorix::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Only the exact form YYYY-MM-DD HH:MM:SS of a real date passes. 2024 and 2000 have a 29 February,
// 2023 and 2100 do not, and April has 30 days. Hours run 0 to 23 and minutes and seconds 0 to 59.
// A T, missing seconds, surrounding whitespace, trailing text, a sign or an empty string all fail.
TEST(ValidDateTime, TakesRealCalendarTimesInTheOneForm) {
  struct Case {
    const char* value;
    bool valid;
  } cases[] = {
      {"2026-02-01 10:00:00", true},
      {"2024-02-29 00:00:00", true},
      {"2000-02-29 23:59:59", true},
      {"2026-12-31 23:59:59", true},
      {"2026-02-30 10:00:00", false},
      {"2023-02-29 10:00:00", false},
      {"2100-02-29 10:00:00", false},
      {"2026-04-31 10:00:00", false},
      {"2026-13-01 10:00:00", false},
      {"2026-00-10 10:00:00", false},
      {"2026-01-00 10:00:00", false},
      {"2026-02-01 24:00:00", false},
      {"2026-02-01 10:60:00", false},
      {"2026-02-01 10:00:60", false},
      {"2026-02-01T10:00:00", false},
      {"2026-02-01 10:00", false},
      {"2026-02-01 10:00:00\n", false},
      {" 2026-02-01 10:00:00", false},
      {"2026-02-01 10:00:00; date", false},
      {"+026-02-01 10:00:00", false},
      {"", false},
  };
  // Each value is printed as a JSON string, so a newline or a leading space is visible in the
  // failure message.
  for (const Case& c : cases)
    EXPECT_EQ(systemclock::validDateTime(c.value), c.valid) << json(c.value).dump();
}

// The package alone, with its run answered in-process.
class Clock : public ::testing::Test {
 protected:
  // systemclock::run() gives the function the package starts processes with. It is saved here and
  // restored after each test, so a canned answer never reaches the next test.
  void SetUp() override { saved_ = systemclock::run(); }
  void TearDown() override { systemclock::run() = saved_; }
  void answer(std::string out, int status = 0) { answerInTurn({std::move(out)}, status); }
  // Each run prints the next of `outs`, the last one again and again.
  void answerInTurn(std::vector<std::string> outs, int status = 0) {
    // The output index is the smaller of the runs so far and the last index. With four outs, the
    // first three runs get outs 0 to 2 and every later run gets outs[3]. outs must not be empty,
    // and every run shares one exit status.
    systemclock::run() = [this, outs, status](const std::vector<std::string>& args) {
      proc::Output o;
      o.started = true;
      o.status = status;
      o.out = outs[std::min(runs.size(), outs.size() - 1)];
      runs.push_back(args);
      return o;
    };
  }
  std::vector<std::vector<std::string>> runs;

 private:
  systemclock::RunFn saved_;
};

TEST_F(Clock, ReadsTheStatusPropertiesAndSkipsOddLines) {
  answer(
      "Timezone=Europe/Paris\nno equals sign here\nNTPSynchronized=yes\n"
      "TimeUSec=Wed 2024-05-01 14:03:07 CEST\nOther=a=b\n\n");
  // A single show call asks for all four properties. Lines without '=' and blank lines are
  // skipped, unknown properties are ignored, and a missing NTP reads as off.
  systemclock::Status s = systemclock::get();
  EXPECT_EQ(runs, (std::vector<std::vector<std::string>>{{"timedatectl", "show", "-p", "Timezone",
                                                          "-p", "NTP", "-p", "NTPSynchronized",
                                                          "-p", "TimeUSec"}}));
  EXPECT_EQ(s.timezone, "Europe/Paris");
  EXPECT_EQ(s.time, "Wed 2024-05-01 14:03:07 CEST");
  EXPECT_FALSE(s.ntp) << "a missing NTP property reads as off";
  EXPECT_TRUE(s.ntpSynchronized);

  // Values are compared exactly, so Yes and true are both off. A property absent from this answer
  // is empty again, not kept from the previous read.
  answer("NTP=Yes\nNTPSynchronized=true\n");
  s = systemclock::get();
  EXPECT_FALSE(s.ntp) << "only \"yes\" is on";
  EXPECT_FALSE(s.ntpSynchronized);
  EXPECT_EQ(s.timezone, "");
}

TEST_F(Clock, ListsZonesTrimmedAndMatchesThemExactly) {
  // Each line is trimmed and blank lines are dropped. validTimezone then needs an exact,
  // case-sensitive match against the whole name.
  answer("Africa/Abidjan\n  Europe/Paris \n\nUTC\n");
  EXPECT_EQ(systemclock::timezones(),
            (std::vector<std::string>{"Africa/Abidjan", "Europe/Paris", "UTC"}));
  EXPECT_TRUE(systemclock::validTimezone("Europe/Paris"));
  EXPECT_FALSE(systemclock::validTimezone("europe/paris"));
  EXPECT_FALSE(systemclock::validTimezone("Europe"));
}

// timedated stops the service without waiting: the first reads after
// set-ntp may still say it runs.
TEST_F(Clock, AfterSetNtpTheStatusIsReadUntilItFollows) {
  // The first three reads still say yes and the fourth says no. So the result, Timezone included,
  // comes from the fourth read, after exactly four runs.
  answerInTurn({"NTP=yes\n", "NTP=yes\n", "NTP=yes\n", "NTP=no\nTimezone=UTC\n"});
  systemclock::Status s = systemclock::getOnceNtpIs(false);
  EXPECT_FALSE(s.ntp);
  EXPECT_EQ(s.timezone, "UTC");
  EXPECT_EQ(runs.size(), 4u);

  // A service that cannot run never follows: what it reads in the end.
  runs.clear();
  // Every read says NTP=no while on is wanted. The test pins no retry count, only more than one
  // read and a final ntp of false.
  answer("NTP=no\nNTPSynchronized=no\n");
  EXPECT_FALSE(systemclock::getOnceNtpIs(true).ntp);
  EXPECT_GT(runs.size(), 1u);
}

// The message joins the sub-command, the exit status and the output, with the trailing newline
// trimmed.
TEST_F(Clock, AFailedRunNamesTheSubCommandTheRunErrorAndTheOutput) {
  answer("Failed to set time: Access denied\n", 1);
  try {
    systemclock::setTime("2026-02-01 10:00:00");
    FAIL() << "no error";
  } catch (const AppError& e) {
    EXPECT_EQ(e.key(), "timedatectl_failed");
    EXPECT_EQ(e.code(), "system_error");
    EXPECT_STREQ(e.what(),
                 "timedatectl set-time: exit status 1: Failed to set time: Access denied");
  }
  EXPECT_EQ(runs.back(),
            (std::vector<std::string>{"timedatectl", "set-time", "2026-02-01 10:00:00"}));
  // validTimezone lists the zones through the same run, so the failing answer throws instead of
  // returning false.
  EXPECT_THROW(systemclock::validTimezone("UTC"), AppError);
}

// The binary, with a timedatectl of the test's own first in the tool path.
// Each sub-command prints <sub>.out and exits with <sub>.status; after a
// change that succeeded, the files in after/ replace those (what the system
// reports from then on).
class Datetime : public DbTest {
 protected:
  // The tmpfs mount hides /usr/local/sbin until TearDown. The fake timedatectl logs its arguments,
  // joined by tabs, to calls. It prints <sub>.out and exits with <sub>.status, or 0 if there is
  // none. When a set-* exits 0, the fake copies the files in after/ over the current ones and
  // removes after/. So status reads before the change report the old state, and reads after it
  // report the new one.
  void SetUp() override {
    QUORIX_REQUIRE_RIG();
    DbTest::SetUp();
    if (HasFatalFailure()) return;
    migrate();
    ASSERT_EQ(::mount("tmpfs", "/usr/local/sbin", "tmpfs", 0, "mode=0755"), 0);
    writeFile("/usr/local/sbin/timedatectl",
              "#!/bin/bash\n"
              "d=" +
                  kDir +
                  "\n(IFS=$'\\t'; printf '%s\\n' \"$*\") >>$d/calls\n"
                  "cat $d/$1.out 2>/dev/null\n"
                  "status=$(cat $d/$1.status 2>/dev/null || echo 0)\n"
                  "if [[ $1 == set-* && $status == 0 && -d $d/after ]]; then\n"
                  "  cp $d/after/* $d/ && rm -r $d/after\nfi\n"
                  "exit $status\n",
              0755);
    // Defaults: UTC with NTP off, and three known zones.
    answer("show", kShow);
    answer("list-timezones", "Africa/Abidjan\nEurope/Paris\nUTC\n");
  }
  void TearDown() override {
    ::umount("/usr/local/sbin");
    DbTest::TearDown();
  }
  void answer(const std::string& sub, const std::string& out, int status = 0) {
    writeFile(kDir + "/" + sub + ".out", out);
    writeFile(kDir + "/" + sub + ".status", std::to_string(status));
  }
  void answerAfterChange(const std::string& sub, const std::string& out, int status = 0) {
    writeFile(kDir + "/after/" + sub + ".out", out);
    writeFile(kDir + "/after/" + sub + ".status", std::to_string(status));
  }
  std::string calls() { return readFile(kDir + "/calls").value_or(""); }

  // The envelope of a JSON run.
  json run(const std::vector<std::string>& args,
           const std::map<std::string, std::string>& env = {}) {
    std::vector<std::string> argv{"--output=json", "datetime"};
    argv.insert(argv.end(), args.begin(), args.end());
    // The whole result is kept in last for the status and stderr checks. Output that is not JSON
    // becomes a string holding it, so the expectations show the raw output instead of the parse
    // throwing.
    last = quorix(argv, "", env);
    json j = json::parse(last.out, nullptr, false);
    return j.is_discarded() ? json("unparsed: " + last.out + last.err) : j;
  }
  std::string audit() { return text("SELECT action, target, detail FROM audit_log ORDER BY id"); }

  const std::string kDir = "/run/quorix-test/timedatectl";
  const std::string kShow =
      "Timezone=UTC\nNTP=no\nNTPSynchronized=no\nTimeUSec=Sun 2026-02-01 09:00:00 UTC\n";
  // The line the fake logs for one status read.
  const std::string kShowCall = "show\t-p\tTimezone\t-p\tNTP\t-p\tNTPSynchronized\t-p\tTimeUSec\n";
  RunResult last;
};

// Read-only commands run their sub-command once per invocation, in JSON and text alike. That gives
// two show lines, then two list-timezones lines, and no audit row.
TEST_F(Datetime, GetAndTimezonesPrintWhatTimedatectlSays) {
  json got = run({"get"});
  EXPECT_EQ(got["results"]["datetime"], json::parse(R"([{"ntp": false, "ntp_synchronized": false,
      "time": "Sun 2026-02-01 09:00:00 UTC", "timezone": "UTC"}])"))
      << got.dump();
  EXPECT_EQ(quorix({"datetime", "get"}).out, "Sun 2026-02-01 09:00:00 UTC (UTC)\n");

  json zones = run({"timezones"});
  EXPECT_EQ(zones["results"]["timezones"],
            json::parse(R"([{"name": "Africa/Abidjan"}, {"name": "Europe/Paris"},
                            {"name": "UTC"}])"));
  EXPECT_EQ(quorix({"datetime", "timezones"}).out, "3 time zone(s)\n");
  EXPECT_EQ(calls(), kShowCall + kShowCall + "list-timezones\nlist-timezones\n");
  EXPECT_EQ(audit(), "");
}

// The order of sub-commands differs per change. setTimezone first lists the zones to check the
// name, and setTime first reads the status to see that NTP is off. Every change ends with one
// status read. The item holds only the fields of that change. The audit row is action, target and
// detail, so setNtp gives target ntp and detail true.
TEST_F(Datetime, EachChangeRunsOnceIsReadBackAndAudited) {
  struct Case {
    std::vector<std::string> args;
    std::string after;  // what show says once the change is made
    std::string calls, item, line, audit;
  } cases[] = {
      {{"setNtp", "--enabled=true"},
       "Timezone=UTC\nNTP=yes\nNTPSynchronized=no\nTimeUSec=Sun 2026-02-01 09:00:01 UTC\n",
       "set-ntp\ttrue\n" + kShowCall,
       R"({"ntp": true, "ntp_synchronized": false})",
       "NTP sync set to true",
       "datetime.setNtp\tntp\ttrue\n"},
      {{"setNtp", "--enabled=false"},
       "Timezone=UTC\nNTP=no\nNTPSynchronized=no\nTimeUSec=Sun 2026-02-01 09:00:01 UTC\n",
       "set-ntp\tfalse\n" + kShowCall,
       R"({"ntp": false, "ntp_synchronized": false})",
       "NTP sync set to false",
       "datetime.setNtp\tntp\tfalse\n"},
      {{"setTimezone", "--timezone=Europe/Paris"},
       "Timezone=Europe/Paris\nNTP=no\nTimeUSec=Sun 2026-02-01 10:00:00 CET\n",
       "list-timezones\nset-timezone\tEurope/Paris\n" + kShowCall,
       R"({"time": "Sun 2026-02-01 10:00:00 CET", "timezone": "Europe/Paris"})",
       "time zone set to \"Europe/Paris\"",
       "datetime.setTimezone\tEurope/Paris\t\n"},
      {{"setTime", "--datetime=2026-03-04 05:06:07"},
       "Timezone=UTC\nNTP=no\nTimeUSec=Wed 2026-03-04 05:06:07 UTC\n",
       kShowCall + "set-time\t2026-03-04 05:06:07\n" + kShowCall,
       R"({"time": "Wed 2026-03-04 05:06:07 UTC", "timezone": "UTC"})",
       "clock set to Wed 2026-03-04 05:06:07 UTC",
       "datetime.setTime\t2026-03-04 05:06:07\t\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    // Each case starts with no logged calls, the status before the change, a fresh after/ and an
    // empty audit table.
    fs::remove(kDir + "/calls");
    answer("show", kShow);
    answerAfterChange("show", c.after);
    db().exec("DELETE FROM audit_log");
    json out = run(c.args);
    EXPECT_EQ(out["results"]["datetime"], json::array({json::parse(c.item)})) << out.dump();
    EXPECT_EQ(calls(), c.calls);
    EXPECT_EQ(audit(), c.audit);

    // The JSON run used up after/, so both answers are written again before the text run.
    answer("show", kShow);
    answerAfterChange("show", c.after);
    std::vector<std::string> text{"datetime"};
    text.insert(text.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(quorix(text).out, c.line + "\n");
  }
}

TEST_F(Datetime, BadInputIsRefusedBeforeAnyChange) {
  // This status has NTP on, so a well-formed setTime is refused with ntp_enabled. --enabled takes
  // only a lowercase true or false, and ../../etc/passwd is refused as an unlisted zone. Each
  // refusal is a validation_error with exit 1, and no case runs a set- sub-command or writes audit
  // rows. Messages are compared only where given.
  answer("show", "Timezone=UTC\nNTP=yes\nNTPSynchronized=no\nTimeUSec=Sun 2026-02-01 09:00 UTC\n");
  struct Case {
    std::vector<std::string> args;
    std::string key, msg;
  } cases[] = {
      {{"setNtp"}, "enabled_required", "--enabled is required and must be \"true\" or \"false\""},
      {{"setNtp", "--enabled=yes"}, "enabled_required", ""},
      {{"setNtp", "--enabled=TRUE"}, "enabled_required", ""},
      {{"setNtp", "--enabled="}, "enabled_required", ""},
      {{"setTime", "--datetime=2026-02-30 10:00:00"},
       "invalid_datetime",
       "--datetime must look like \"2026-09-17 18:00:00\""},
      {{"setTime", "--datetime=2026-02-01T10:00:00"}, "invalid_datetime", ""},
      {{"setTime", "--datetime=2026-02-01 24:00:00"}, "invalid_datetime", ""},
      {{"setTime"}, "invalid_datetime", ""},
      // Valid, but the synchronisation is on.
      {{"setTime", "--datetime=2026-02-01 10:00:00"},
       "ntp_enabled",
       "NTP sync is on: turn it off first"},
      {{"setTimezone"}, "timezone_required", "--timezone is required, e.g. Europe/Paris"},
      {{"setTimezone", "--timezone="}, "timezone_required", ""},
      {{"setTimezone", "--timezone=europe/paris"},
       "invalid_timezone",
       "\"europe/paris\" is not a known time zone"},
      {{"setTimezone", "--timezone=../../etc/passwd"}, "invalid_timezone", ""},
  };
  for (const Case& c : cases) {
    json out = run(c.args);
    ASSERT_TRUE(out.is_object()) << out;
    EXPECT_EQ(out["errors"]["key"], c.key) << c.args.back() << ": " << out.dump();
    EXPECT_EQ(out["errors"]["code"], "validation_error");
    if (!c.msg.empty()) {
      EXPECT_EQ(out["errors"]["msg"], c.msg);
    }
    EXPECT_EQ(last.status, 1);
  }
  EXPECT_EQ(calls().find("set-"), std::string::npos) << calls();
  EXPECT_EQ(audit(), "");
}

TEST_F(Datetime, FailuresAreTimedatectlFailedAndLeaveNoAudit) {
  struct Case {
    std::vector<std::string> args;
    std::string sub;  // the sub-command that fails
    bool afterChange;
    std::string msg;
  } cases[] = {
      {{"get"}, "show", false, "timedatectl show: exit status 1: Failed: boom"},
      {{"timezones"},
       "list-timezones",
       false,
       "timedatectl list-timezones: exit status 1: Failed: boom"},
      {{"setTimezone", "--timezone=UTC"}, "list-timezones", false, ""},
      {{"setTimezone", "--timezone=UTC"},
       "set-timezone",
       false,
       "timedatectl set-timezone: exit status 1: Failed: boom"},
      {{"setNtp", "--enabled=false"}, "set-ntp", false, ""},
      {{"setTime", "--datetime=2026-02-01 10:00:00"}, "show", false, ""},
      {{"setTime", "--datetime=2026-02-01 10:00:00"}, "set-time", false, ""},
      // Made, but not read back.
      {{"setNtp", "--enabled=true"}, "show", true, "timedatectl show: exit status 1: Failed: boom"},
      {{"setTimezone", "--timezone=UTC"}, "show", true, ""},
      {{"setTime", "--datetime=2026-02-01 10:00:00"}, "show", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.sub);
    // Each case starts with calls and any leftover after/ removed. The failing sub-command answers
    // Failed: boom with status 1. It fails either at once or, for afterChange, only after a change
    // has succeeded, so the change is made and its read-back fails. The padded output still gives
    // the message Failed: boom.
    fs::remove_all(kDir);
    answer("show", kShow);
    answer("list-timezones", "UTC\n");
    if (c.afterChange)
      answerAfterChange(c.sub, "  Failed: boom \n", 1);
    else
      answer(c.sub, "Failed: boom\n", 1);
    json out = run(c.args);
    EXPECT_EQ(out["errors"]["key"], "timedatectl_failed") << out.dump();
    EXPECT_EQ(out["errors"]["code"], "system_error");
    if (!c.msg.empty()) {
      EXPECT_EQ(out["errors"]["msg"], c.msg);
    }
    EXPECT_EQ(last.status, 1);
    if (c.afterChange) {
      EXPECT_NE(calls().find("set-"), std::string::npos) << "the change was made";
    }
  }
  EXPECT_EQ(audit(), "");
}

TEST_F(Datetime, AChangeGoesThroughWithoutADatabase) {
  answerAfterChange("show", "Timezone=Europe/Paris\nTimeUSec=Sun 2026-02-01 10:00:00 CET\n");
  // With QUORIX_DB_PORT set to 1, the time zone is still set and reported, stderr stays empty, and
  // the audit table gets no row.
  json out = run({"setTimezone", "--timezone=Europe/Paris"}, {{"QUORIX_DB_PORT", "1"}});
  EXPECT_EQ(out["success"], true) << out.dump();
  EXPECT_EQ(out["results"]["datetime"][0]["timezone"], "Europe/Paris");
  EXPECT_EQ(last.err, "");
  EXPECT_NE(calls().find("set-timezone\tEurope/Paris\n"), std::string::npos);
  EXPECT_EQ(audit(), "");
}

}  // namespace
}  // namespace quorix::testing
