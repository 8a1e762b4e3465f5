// Migration 0001 and the engine against a real MariaDB.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "core/dbmigrate/dbmigrate.h"
#include "core/file.h"
#include "core/strings.h"
#include "support/rig.h"
#include "support/run.h"

namespace quorix::testing {
namespace {

// Reads a file from the schema folder under the test data directory.
std::string fixture(const std::string& name) {
  return readFileOrThrow(std::string(QUORIX_TEST_DATA) + "/schema/" + name);
}

class Schema : public DbTest {
 protected:
  // Builds one text from all of the fixture's statements, in file order, to compare against the
  // golden file.
  std::string describe() {
    std::string out;
    // The description is several SELECTs; run them one by one.
    std::string sql = fixture("describe_schema.sql");
    std::string clean;
    // Whole-line "--" comments are dropped before the split, so a ';' inside a comment cannot cut
    // a statement and a chunk holding only comments is never sent.
    for (std::string_view line : split(sql, '\n'))
      if (!startsWith(trim(line), "--")) clean += std::string(line) + "\n";
    for (std::string_view stmt : split(clean, ';')) {
      if (trim(stmt).empty()) continue;
      out += text(std::string(stmt));
    }
    return out;
  }
  // Runs several statements at once through the migration connection.
  void batch(const std::string& sql) { store::openForMigration().execBatch(sql); }
  // The SQL text of the first embedded migration.
  std::string migrationSql() { return std::string(quorix_migrations().at(0).data); }
};

// As root in srv the system steps run too, on the test's private /etc:
// Debian's stock motd, no drop-in, no broker unit yet (the node's systemctl
// stand-in reports every unit active).
const char* kMigrated =
    "{\n  \"success\": true,\n  \"results\": {\n    \"db\": [\n      {\n"
    "        \"system_applied\": [\n          \"wg-quick drop-in\",\n"
    "          \"login banner\",\n          \"broker unit\",\n"
    "          \"panel tasks created: collect, database-backup, backup-remote-sync, audit-prune, "
    "history-prune, update-check, webhook-deliver\"\n        ],\n"
    "        \"system_warnings\": []\n      }\n    ]\n  }\n}\n";

TEST_F(Schema, FreshDatabaseGetsEveryTableAndVersionOne) {
  RunResult r = quorix({"--output=json", "db", "migrate"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The JSON output must match kMigrated exactly, down to the whitespace.
  EXPECT_EQ(r.out, kMigrated);
  EXPECT_EQ(describe(), fixture("fresh_schema.golden"));
  // Both the initial and the sealed_secrets migrations are recorded on a fresh database.
  EXPECT_EQ(text("SELECT version, name FROM schema_migrations"), "1\tinitial\n2\tsealed_secrets\n");
}

TEST_F(Schema, SecondRunAppliesNothing) {
  ASSERT_EQ(quorix({"db", "migrate"}).status, 0);
  std::string before = text("SELECT version, name, applied_at FROM schema_migrations");
  // Waiting more than a second means that any rewrite of applied_at would change a timestamp
  // stored with one-second resolution.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  RunResult r = quorix({"db", "migrate"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "schema up to date\n");
  EXPECT_EQ(text("SELECT version, name, applied_at FROM schema_migrations"), before);
  // The file itself is idempotent too: a batch that failed half-way is
  // started again from the top.
  batch(migrationSql());
  EXPECT_EQ(describe(), fixture("fresh_schema.golden"));
}

TEST_F(Schema, EarlyReleaseDatabaseIsUpgraded) {
  batch(fixture("early_release.sql"));
  // Identity, key, state and timestamps are captured before the upgrade, to show they survive the
  // move from clients to devices.
  std::string before =
      text("SELECT id, public_key, state, created_at, updated_at FROM clients ORDER BY id");
  ASSERT_EQ(quorix({"db", "migrate"}).status, 0);
  EXPECT_EQ(describe(), fixture("fresh_schema.golden"));
  EXPECT_EQ(text("SHOW TABLES LIKE 'clients'"), "");
  EXPECT_EQ(text("SELECT id, public_key, state, created_at, updated_at FROM devices ORDER BY id"),
            before);
  EXPECT_EQ(text("SELECT name, address, state, IFNULL(disabled_by, '-'), address6 FROM devices "
                 "ORDER BY INET_ATON(address)"),
            "laptop\t10.8.0.2\tenable\t-\tfd42:42:42::2\n"
            "phone\t10.8.0.12\tdisable\tadmin\tfd42:42:42::12\n"
            "Router-Home\t10.8.0.100\tdisable\tadmin\tfd42:42:42::100\n"
            "tablet\t10.8.0.254\tenable\t-\tfd42:42:42::254\n");
  // The foreign key keeps its fk_clients_account name after the table is renamed.
  EXPECT_EQ(text("SELECT CONSTRAINT_NAME FROM information_schema.REFERENTIAL_CONSTRAINTS "
                 "WHERE CONSTRAINT_SCHEMA = DATABASE() AND TABLE_NAME = 'devices'"),
            "fk_clients_account\n");
}

// The fixture is loaded after a full migration, and migration 0001 is then run again over that
// data.
TEST_F(Schema, OldEventNameIsRenamedInStoredData) {
  migrate();
  batch(fixture("quota_rename.sql"));
  batch(migrationSql());
  EXPECT_EQ(text("SELECT id, type FROM notifications ORDER BY id"),
            "n-near\tquota_near\nn-reached\tquota_exceeded\n");
  EXPECT_EQ(text("SELECT event_types FROM webhooks ORDER BY name"),
            "[\"backup_failed\",\"wireguard_down\"]\n"
            "[\"quota_near\",\"quota_exceeded\",\"backup_failed\"]\n");
  std::string d = text("SELECT event_type, payload FROM webhook_deliveries WHERE id = 'd-reached'");
  EXPECT_EQ(d.substr(0, 15), "quota_exceeded\t");
  EXPECT_NE(d.find("\"event\":\"quota_exceeded\""), std::string::npos) << d;
  // Only the event fields are renamed: other payload text that contains quota_reached stays,
  // including in the quota_near delivery.
  EXPECT_NE(d.find("quota_reached-lab"), std::string::npos) << d;
  std::string near = text("SELECT payload FROM webhook_deliveries WHERE id = 'd-near'");
  EXPECT_NE(near.find("\"quota_reached\""), std::string::npos) << near;
}

TEST_F(Schema, NewerSchemaIsRefused) {
  migrate();
  // Recording version 3, above the binary's last known migration 0002, must make migrate refuse
  // with exit status 1.
  db().exec("INSERT INTO schema_migrations (version, name) VALUES (3, 'future')");
  RunResult r = quorix({"--output=json", "db", "migrate"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "{\n  \"success\": false,\n  \"errors\": {\n    \"code\": \"db_error\",\n"
            "    \"key\": \"migrate_failed\",\n    \"msg\": \"database is at migration 0003 but "
            "this binary only knows 0002: refusing to run an older binary on a newer schema\"\n"
            "  }\n}\n");
}

TEST_F(Schema, ASecondMigrationWaitsForTheLock) {
  // The lock is server-wide and every other test migrates too: wait for it,
  // and make sure it is ours before asserting that the command waits.
  ASSERT_EQ(text("SELECT GET_LOCK('quorix_migrate', 60)"), "1\n");
  auto waiting = std::async(std::launch::async, [] { return quorix({"db", "migrate"}); });
  // Still running after 1.5 seconds shows that migrate is blocked on the lock.
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(1500)), std::future_status::timeout);
  EXPECT_EQ(text("SHOW TABLES"), "") << "nothing runs before the lock is taken";
  // Releasing the lock lets the waiting migrate finish and apply both versions.
  db().query("SELECT RELEASE_LOCK('quorix_migrate')");
  RunResult r = waiting.get();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(text("SELECT version FROM schema_migrations"), "1\n2\n");
}

TEST_F(Schema, ParallelMigrationsBothSucceedOnce) {
  auto a = std::async(std::launch::async, [] { return quorix({"db", "migrate"}); });
  auto b = std::async(std::launch::async, [] { return quorix({"db", "migrate"}); });
  // Both runs must succeed, and the lock must serialise them so that each version is recorded only
  // once.
  RunResult ra = a.get(), rb = b.get();
  EXPECT_EQ(ra.status, 0) << ra.err;
  EXPECT_EQ(rb.status, 0) << rb.err;
  EXPECT_EQ(text("SELECT version, name FROM schema_migrations"), "1\tinitial\n2\tsealed_secrets\n");
  EXPECT_EQ(describe(), fixture("fresh_schema.golden"));
}

TEST_F(Schema, BothClientsAndDevicesStopsTheMigration) {
  // With both tables present, migration 0001 fails and no version is recorded.
  batch("CREATE TABLE clients (id INT); CREATE TABLE devices (id INT)");
  RunResult r = quorix({"--output=json", "db", "migrate"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("\"key\": \"migrate_failed\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("migration 0001_initial failed: "), std::string::npos) << r.out;
  EXPECT_EQ(text("SELECT COUNT(*) FROM schema_migrations"), "0\n");
}

}  // namespace
}  // namespace quorix::testing
