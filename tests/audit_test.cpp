// The audit journal: rows as written, and the list and prune commands.
#include <gtest/gtest.h>

#include "audit/audit.h"
#include "core/strings.h"
#include "support/geo_ranges.h"
#include "support/rig.h"
#include "support/run.h"

namespace quorix::testing {
namespace {

// Works on a migrated database, writing rows directly and reading them back through the quorix
// binary.
class Audit : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    migrate();
  }
  // Inserts the row as given, so list and prune see exactly these timestamps and values, untouched
  // by record's clipping.
  void add(const std::string& at, const std::string& actor, const std::string& ip,
           const std::string& action, const std::string& target = "",
           const std::string& detail = "") {
    db().exec(
        "INSERT INTO audit_log (at, actor, ip, action, target, detail) VALUES (?, ?, ?, ?, ?, ?)",
        {at, actor, ip, action, target, detail});
  }
  // Returns the raw output so the JSON can be compared byte for byte.
  std::string listJson(std::vector<std::string> flags) {
    flags.insert(flags.begin(), {"--output=json", "audit", "list"});
    RunResult r = quorix(flags);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return r.out;
  }
  // The actions listed, newest first, joined by spaces.
  std::string actions(std::vector<std::string> flags) {
    flags.insert(flags.begin(), {"audit", "list"});
    RunResult r = quorix(flags);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string out;
    // The third tab-separated field of each line is the action. Lines with fewer fields, such as
    // the empty piece after the last newline, are skipped.
    for (std::string_view line : split(r.out, '\n')) {
      auto fields = split(line, '\t');
      if (fields.size() < 3) continue;
      out += (out.empty() ? "" : " ") + std::string(fields[2]);
    }
    return out;
  }
};

TEST_F(Audit, RowsAreClippedAndCleaned) {
  // The origin gives a 100-character actor and a 60-character ip, both longer than the columns
  // keep.
  audit::origin() = [] { return audit::Origin{std::string(100, 'a'), std::string(60, '1')}; };
  std::string letters;
  // 150 two-byte é characters make 300 bytes.
  for (int i = 0; i < 150; i++) letters += "\xc3\xa9";
  audit::record(db(), "device.create", "line\nfeed", "tab\there");
  audit::record(db(), "device.rename", std::string(130, 't'), letters);
  // Actor and ip are cut to 80 and 45 characters, and the newline and tab become spaces.
  EXPECT_EQ(text("SELECT CHAR_LENGTH(actor), CHAR_LENGTH(ip), target, detail FROM audit_log "
                 "WHERE action = 'device.create'"),
            "80\t45\tline feed\ttab here\n");
  // The 130-character target keeps 120. The detail stops at 254 bytes, 127 whole characters, so no
  // é is split.
  EXPECT_EQ(text("SELECT LENGTH(target), LENGTH(detail), CHAR_LENGTH(detail) FROM audit_log "
                 "WHERE action = 'device.rename'"),
            "120\t254\t127\n");
}

// Neither a missing table nor an unreachable database makes record fail. Each only prints a
// warning to stderr, and the first warning names the table.
TEST_F(Audit, AFailedWriteOnlyWarns) {
  db().exec("DROP TABLE audit_log");
  ::testing::internal::CaptureStderr();
  audit::record(db(), "device.create", "x", "");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("warning: could not write the audit log: ", 0), 0u) << err;
  EXPECT_NE(err.find("audit_log"), std::string::npos) << err;

  // Port 1 in this process's environment makes recordStandalone's own connection fail.
  setenv("QUORIX_DB_PORT", "1", 1);
  ::testing::internal::CaptureStderr();
  audit::recordStandalone("settings.set", "WG_ENDPOINT", "");
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("warning: could not write the audit log: ", 0), 0u) << err;
}

TEST_F(Audit, ListIsNewestFirstWithCountries) {
  writeFile("/quorix/data/geoip/country_ipv4.bin", v4Range("192.0.2.0", "192.0.2.255", "FR"));
  writeFile("/quorix/data/geoip/country_names.json", R"({"FR":{"fr":"France","en":"France"}})");
  add("2025-03-01 14:05:09", "admin:alice", "192.0.2.7", "device.create", "<phone>", "a&b");
  add("2025-03-02 08:00:00", "cli", "", "account.delete", "bob", "");
  // Rows come newest first. id leads and the other keys are alphabetical, and < and & in target
  // and detail are escaped as unicode sequences.
  EXPECT_EQ(listJson({}),
            "{\n  \"success\": true,\n  \"results\": {\n    \"audit\": [\n"
            "      {\n"
            "        \"id\": 2,\n"
            "        \"action\": \"account.delete\",\n"
            "        \"actor\": \"cli\",\n"
            "        \"at\": \"2025-03-02T08:00:00Z\",\n"
            "        \"detail\": \"\",\n"
            "        \"ip\": \"\",\n"
            "        \"target\": \"bob\"\n"
            "      },\n"
            "      {\n"
            "        \"id\": 1,\n"
            "        \"action\": \"device.create\",\n"
            "        \"actor\": \"admin:alice\",\n"
            "        \"at\": \"2025-03-01T14:05:09Z\",\n"
            "        \"country_code\": \"FR\",\n"
            "        \"country_name\": {\n"
            "          \"en\": \"France\",\n"
            "          \"fr\": \"France\"\n"
            "        },\n"
            "        \"detail\": \"a\\u0026b\",\n"
            "        \"ip\": \"192.0.2.7\",\n"
            "        \"target\": \"\\u003cphone\\u003e\"\n"
            "      }\n"
            "    ]\n  }\n}\n");
  RunResult text = quorix({"audit", "list"});
  // The text form shows time, actor, action, target and detail, tab-separated.
  EXPECT_EQ(text.out,
            "2025-03-02 08:00:00 +0000 UTC\tcli\taccount.delete\tbob\t\n"
            "2025-03-01 14:05:09 +0000 UTC\tadmin:alice\tdevice.create\t<phone>\ta&b\n");
}

// % and _, the LIKE wildcards, match only themselves here: quota_ misses quotaXdisable and admin_
// misses adminXbob. The plain prefix admin matches all three admin actors. Two filters must both
// hold, and --limit keeps the newest rows.
TEST_F(Audit, PrefixFiltersMatchLiterally) {
  add("2025-01-01 00:00:00", "admin:alice", "", "device.create");
  add("2025-01-01 00:00:01", "cli", "", "deviceXcreate");
  add("2025-01-01 00:00:02", "admin_bob", "", "quota_disable");
  add("2025-01-01 00:00:03", "adminXbob", "", "quotaXdisable");
  add("2025-01-01 00:00:04", "api:x", "", "50%.off");
  add("2025-01-01 00:00:05", "api:y", "", "505.off");
  struct Case {
    std::vector<std::string> flags;
    std::string want;
  } cases[] = {
      {{"--action=device."}, "device.create"},
      {{"--action=quota_"}, "quota_disable"},
      {{"--action=50%"}, "50%.off"},
      {{"--actor-prefix=admin_"}, "quota_disable"},
      {{"--actor-prefix=admin"}, "quotaXdisable quota_disable device.create"},
      {{"--actor-prefix=api:", "--action=50"}, "505.off 50%.off"},
      {{"--limit=2"}, "505.off 50%.off"},
      {{}, "505.off 50%.off quotaXdisable quota_disable deviceXcreate device.create"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(actions(c.flags), c.want) << ::testing::PrintToString(c.flags);
}

// A --limit outside 1 to 1000 is a validation error. prune refuses fewer than 30 days, exiting 1
// with the reason on stderr.
TEST_F(Audit, Bounds) {
  const std::string limit =
      "{\n  \"success\": false,\n  \"errors\": {\n    \"code\": \"validation_error\",\n"
      "    \"key\": \"invalid_limit\",\n    \"msg\": \"--limit must be between 1 and 1000\"\n  "
      "}\n}\n";
  EXPECT_EQ(quorix({"--output=json", "audit", "list", "--limit=0"}).out, limit);
  EXPECT_EQ(quorix({"--output=json", "audit", "list", "--limit=1001"}).out, limit);
  EXPECT_EQ(quorix({"audit", "list", "--limit=1000"}).status, 0);
  RunResult r = quorix({"audit", "prune", "--days=29"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(
      r.err,
      "Error: --days must be at least 30: the journal is not meant to forget recent actions\n");
}

TEST_F(Audit, PruneDeletesOlderRows) {
  db().exec(
      "INSERT INTO audit_log (at, actor, action) VALUES (NOW() - INTERVAL 31 DAY, 'cli', 'old'),"
      " (NOW() - INTERVAL 29 DAY, 'cli', 'recent'), (NOW(), 'cli', 'now')");
  // With --days=30, only the row from 31 days ago goes; the rows from 29 days ago and from now
  // stay.
  RunResult r = quorix({"audit", "prune", "--days=30"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1 entries deleted\n");
  EXPECT_EQ(text("SELECT action FROM audit_log ORDER BY id"), "recent\nnow\n");
  // 99,999,999,999 days, beyond the 32-bit range, is accepted and deletes nothing.
  r = quorix({"--output=json", "audit", "prune", "--days=99999999999"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("\"deleted\": 0"), std::string::npos) << r.out;
  EXPECT_EQ(text("SELECT COUNT(*) FROM audit_log"), "2\n");
}

}  // namespace
}  // namespace quorix::testing
