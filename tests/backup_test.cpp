// Backups of the real database with the real mariadb-dump and mariadb,
// through recording wrappers put first on the tool path.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/file.h"
#include "core/uuid.h"
#include "dbbackup/dbbackup.h"
#include "support/rig.h"
#include "support/run.h"

namespace quorix::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

const std::string kDir = dbbackup::kDir;

// windowBits 15+16 selects the gzip wrapper. The buffer is compressBound plus 32 bytes for the
// header and trailer, so a single Z_FINISH call compresses everything.
std::string gzipped(const std::string& text) {
  uLongf size = compressBound(static_cast<uLong>(text.size())) + 32;
  std::string out(size, '\0');
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Inflates 64 KiB at a time while inflate returns Z_OK, and stops at stream end or an error with
// whatever was produced by then.
std::string gunzipped(const std::string& data) {
  z_stream z{};
  inflateInit2(&z, 15 + 16);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buf[65536];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  }
  inflateEnd(&z);
  return out;
}

class Backups : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    migrate();
    // Wrappers go first on the tool path, in this test's mount namespace only.
    ASSERT_EQ(::mount("tmpfs", "/usr/local/sbin", "tmpfs", 0, "mode=0755"), 0);
    // The program connects as a user that can reach its own database only.
    std::string id = newUuid();
    // A fresh account per test: "qb_" plus the uuid's first 8 characters, and a password built
    // from the characters after position 8.
    user_ = "qb_" + id.substr(0, 8);
    password_ = "pw-" + id.substr(9, 13);
    // Created for both host patterns, and TearDown drops both.
    for (const char* host : {"%", "localhost"}) {
      db().exec("CREATE USER '" + user_ + "'@'" + host + "' IDENTIFIED BY '" + password_ + "'");
      db().exec("GRANT ALL ON " + dbName() + ".* TO '" + user_ + "'@'" + host + "'");
    }
    // The program under test reads these and connects as this account.
    setenv("QUORIX_DB_USER", user_.c_str(), 1);
    setenv("QUORIX_DB_PASS", password_.c_str(), 1);
  }
  void TearDown() override {
    // An empty user_ means SetUp stopped before creating any account.
    if (!user_.empty())
      for (const char* host : {"%", "localhost"})
        db().exec("DROP USER IF EXISTS '" + user_ + "'@'" + host + "'");
    DbTest::TearDown();
  }
  // A tool on the tool path that records its arguments and whether it got
  // the password, then runs `then` (by default the real tool).
  std::string wrap(const std::string& tool, const std::string& then = "") {
    std::string log = "/usr/local/sbin/" + tool + ".log";
    // The wrapper logs its arguments as one line, then "MYSQL_PWD" only if that variable holds the
    // password, so the log shows the password came through the environment and was absent from the
    // argument line. It then runs the real tool, or the given shell instead.
    writeFile("/usr/local/sbin/" + tool,
              "#!/bin/sh\nprintf '%s\\n' \"$*\" >> " + log + "\n[ \"$MYSQL_PWD\" = '" + password_ +
                  "' ] && echo MYSQL_PWD >> " + log + "\n" +
                  (then.empty() ? "exec /usr/bin/" + tool + " \"$@\"\n" : then + "\n"),
              0755);
    return log;
  }
  // Empty when the tool never ran, since the wrapper writes its log only when called.
  static std::string calls(const std::string& log) { return readFile(log).value_or(""); }
  json run(std::vector<std::string> args) {
    args.insert(args.begin(), "--output=json");
    last_ = quorix(args);
    // Parsing with exceptions off gives a discarded value instead of throwing when the output is
    // not JSON.
    return json::parse(last_.out, nullptr, false);
  }
  static std::string outcome(const json& j) {
    if (j.value("success", false)) return "ok";
    return j["errors"].value("key", "?") + ": " + j["errors"].value("msg", "?");
  }
  static void put(const std::string& name, const std::string& content = "x") {
    writeFile(kDir + "/" + name, content, 0600);
  }
  // Sorted file names in the backup directory, or none when it does not exist.
  static std::vector<std::string> names() {
    std::vector<std::string> out;
    if (fs::exists(kDir))
      for (const auto& e : fs::directory_iterator(kDir)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  // One CHECKSUM TABLE row per table, concatenated: equal strings before and after mean no table
  // changed.
  std::string checksums() {
    std::string out;
    for (const auto& row : db().query("SHOW TABLES").rows)
      out += text("CHECKSUM TABLE `" + *row[0] + "`");
    return out;
  }
  std::string user_, password_;
  RunResult last_;
};

TEST_F(Backups, DumpRunsTheRealToolWithThePasswordOnlyInItsEnvironment) {
  std::string log = wrap("mariadb-dump");
  // A stored rotation of two days keeps every backup here, so pruned is 0.
  db().exec("INSERT INTO backup_settings (id, daily, weekly, monthly) VALUES (1, 2, 0, 0)");
  json j = run({"backup", "database", "create"});
  ASSERT_EQ(outcome(j), "ok") << last_.out << last_.err;
  json item = j["results"]["backup"][0];
  std::string name = item["name"];
  EXPECT_TRUE(dbbackup::isBackupName(name)) << name;
  EXPECT_EQ(calls(log), "--host=127.0.0.1 --port=3306 --user=" + user_ +
                            " --single-transaction --no-tablespaces --routines " + dbName() +
                            "\nMYSQL_PWD\n");
  EXPECT_EQ(names(), std::vector<std::string>{name});
  // The new backup is 0600 and its directory 0700.
  EXPECT_EQ(fs::status(kDir + "/" + name).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(kDir).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(item["size"], fs::file_size(kDir + "/" + name));
  EXPECT_EQ(item["pruned"], 0);
  // The file is the dump, gzipped, and nothing else.
  RunResult gz =
      runProgram({"sh", "-c", "gzip -dc " + kDir + "/" + name + " | grep -c 'CREATE TABLE'"});
  EXPECT_EQ(gz.status, 0);
  EXPECT_GE(std::stoi(gz.out), 20);
  EXPECT_EQ(text("SELECT action, target, detail FROM audit_log"),
            "backup.create\t" + name + "\t" + std::to_string(item["size"].get<long long>()) +
                " bytes, 0 old removed\n");
  EXPECT_EQ(quorix({"backup", "database", "list"}).out,
            name + "\t" + std::to_string(item["size"].get<long long>()) + "\n");
}

// A dump killed half-way (time limit, out of memory, reboot) leaves nothing
// that looks like a backup, and the next one works.
TEST_F(Backups, AKilledDumpLeavesNoBackup) {
  put("quorix-20240101-000000.sql.gz");
  // The wrapper passes 3000 bytes, then SIGKILLs its parent, the program, so the run ends with
  // status 128+9 mid-dump.
  wrap("mariadb-dump", "/usr/bin/mariadb-dump \"$@\" | head -c 3000; kill -9 $PPID; sleep 5");
  RunResult r = quorix({"backup", "database", "create"});
  EXPECT_EQ(r.status, 128 + 9);
  // Only the earlier backup is there: the killed dump left nothing under a backup name.
  EXPECT_EQ(names(), std::vector<std::string>{"quorix-20240101-000000.sql.gz"});
  wrap("mariadb-dump");
  EXPECT_EQ(outcome(run({"backup", "database", "create"})), "ok") << last_.out;
  EXPECT_EQ(names().size(), 2u);
}

TEST_F(Backups, AFailedDumpSaysWhyLeavesNothingAndNotifiesOncePerDay) {
  db().exec("INSERT INTO users (id, username, email, password) VALUES ('u1', 'admin', 'a@x', '-')");
  wrap("mariadb-dump", "echo 'mariadb-dump: Got error: 1045: Access denied' >&2; exit 2");
  for (int i = 0; i < 2; i++)
    EXPECT_EQ(outcome(run({"backup", "database", "create"})),
              "backup_failed: /usr/local/sbin/mariadb-dump: exit status 2: mariadb-dump: Got "
              "error: 1045: Access denied");
  EXPECT_TRUE(names().empty());
  EXPECT_EQ(text("SELECT type, severity, link FROM notifications"),
            "backup_failed\tdanger\t/backups\n");
  EXPECT_NE(text("SELECT params FROM notifications").find("Access denied"), std::string::npos);
  // Failures write no audit row.
  EXPECT_EQ(text("SELECT COUNT(*) FROM audit_log"), "0\n");
}

TEST_F(Backups, KeepPrunesTheOldestButNeverTheNewDump) {
  std::string log = wrap("mariadb-dump");
  // --keep=0 is refused before mariadb-dump runs, as the empty log shows.
  EXPECT_EQ(outcome(run({"backup", "database", "create", "--keep=0"})),
            "invalid_keep: --keep must be at least 1");
  EXPECT_EQ(calls(log), "") << "refused before any dump";
  for (int d = 1; d <= 5; d++) put("quorix-2024010" + std::to_string(d) + "-031500.sql.gz");
  put("notes.txt");
  // 5 old backups plus the new one with keep=3: the oldest three go (pruned 3); notes.txt is not a
  // backup and stays.
  json j = run({"backup", "database", "create", "--keep=3"});
  ASSERT_EQ(outcome(j), "ok");
  std::string made = j["results"]["backup"][0]["name"];
  EXPECT_EQ(j["results"]["backup"][0]["pruned"], 3);
  EXPECT_EQ(names(), (std::vector<std::string>{"notes.txt", "quorix-20240104-031500.sql.gz",
                                               "quorix-20240105-031500.sql.gz", made}));
  // Backups named after a clock set back sort before the new one.
  for (int d = 1; d <= 5; d++) put("quorix-2099010" + std::to_string(d) + "-031500.sql.gz");
  // Names have whole-second resolution, so waiting a second keeps the next dump from reusing a
  // name.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // a new second, a new name
  // With keep=2 the new dump stays even though the 2099 names sort after it; the one other slot
  // goes to the newest name, 20990105.
  j = run({"backup", "database", "create", "--keep=2"});
  ASSERT_EQ(outcome(j), "ok");
  made = j["results"]["backup"][0]["name"];
  EXPECT_TRUE(fs::exists(kDir + "/" + made));
  EXPECT_TRUE(fs::exists(kDir + "/quorix-20990105-031500.sql.gz"));
  EXPECT_FALSE(fs::exists(kDir + "/quorix-20990103-031500.sql.gz"));
}

TEST_F(Backups, RotationFollowsTheStoredCountsAndDeletesNothingWhenTheyCannotBeRead) {
  wrap("mariadb-dump");
  for (int d = 1; d <= 5; d++) put("quorix-2024010" + std::to_string(d) + "-031500.sql.gz");
  // Without the settings table the rotation cannot read its counts, so it deletes nothing, but the
  // new dump is kept and the run fails.
  db().exec("RENAME TABLE backup_settings TO bs_away");
  json j = run({"backup", "database", "create"});
  EXPECT_EQ(outcome(j).rfind("backup_failed: the backup was made but not rotated: ", 0), 0u)
      << outcome(j);
  EXPECT_EQ(names().size(), 6u) << "nothing deleted, the new dump kept";
  // No users exist, so the failure produces no notification.
  EXPECT_EQ(text("SELECT type FROM notifications"), "");  // no administrator to tell
  db().exec("RENAME TABLE bs_away TO backup_settings");

  // A row the settings command would refuse counts as the defaults: the
  // five old days stay, today's earlier dump goes.
  db().exec("INSERT INTO backup_settings (id, daily, weekly, monthly) VALUES (1, 0, 0, 0)");
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // a new second, a new name
  json j2 = run({"backup", "database", "create"});
  ASSERT_EQ(outcome(j2), "ok") << last_.out;
  EXPECT_EQ(j2["results"]["backup"][0]["pruned"], 1);
  EXPECT_EQ(names().size(), 6u);
  db().exec("UPDATE backup_settings SET daily = 1, weekly = 0, monthly = 0");
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  json j3 = run({"backup", "database", "create"});
  ASSERT_EQ(outcome(j3), "ok");
  // daily=1 alone keeps just today's newest: the five old backups and the earlier dump from today,
  // 6 in all, go.
  EXPECT_EQ(j3["results"]["backup"][0]["pruned"], 6);
  EXPECT_EQ(names(), std::vector<std::string>{j3["results"]["backup"][0]["name"]});
}

TEST_F(Backups, NamesOutsideThePatternNeverReachTheDisk) {
  put("quorix-20240101-031500.sql.gz");
  writeFile("/quorix/backup/panel/keep.sql.gz", "x", 0600);
  const std::string invalid = "invalid_backup_name: invalid backup name";
  // Each malformed name gets the same refusal from delete, export and restore before any file is
  // touched, including the file one directory up.
  for (const std::string name :
       {"", "../keep.sql.gz", "quorix-20240101-031500.sql.gz/", "/etc/passwd",
        "quorix-20240101-031500.sql", "backup-20240101-031500.sql.gz",
        ".quorix-20240101-031500.sql.gz", "quorix-20240101-031500.sql.gz ",
        "quorix-2024010-031500.sql.gz", "../panel/database/quorix-20240101-031500.sql.gz"}) {
    EXPECT_EQ(outcome(run({"backup", "database", "delete", "--name=" + name})), invalid) << name;
    EXPECT_EQ(outcome(run({"backup", "database", "export", "--name=" + name})), invalid) << name;
    EXPECT_EQ(outcome(run({"backup", "database", "restore", "--confirm", "--name=" + name})),
              invalid)
        << name;
  }
  EXPECT_EQ(names(), std::vector<std::string>{"quorix-20240101-031500.sql.gz"});
  EXPECT_TRUE(fs::exists("/quorix/backup/panel/keep.sql.gz"));
  // A well-formed name with no file behind it is backup_not_found.
  const std::string absent = "--name=quorix-20240102-031500.sql.gz";
  for (const char* action : {"delete", "export"})
    EXPECT_EQ(outcome(run({"backup", "database", action, absent})),
              "backup_not_found: no backup with that name");
  // restore checks for --confirm before the name, so even "../x" gets the confirmation message.
  EXPECT_EQ(outcome(run({"backup", "database", "restore", "--name=../x"})),
            "confirmation_required: restoring replaces the whole database: pass --confirm");
  EXPECT_EQ(text("SELECT COUNT(*) FROM audit_log"), "0\n");
  EXPECT_EQ(outcome(run({"backup", "database", "delete", "--name=quorix-20240101-031500.sql.gz"})),
            "ok");
  EXPECT_TRUE(names().empty());
  EXPECT_EQ(text("SELECT action, target FROM audit_log"),
            "backup.delete\tquorix-20240101-031500.sql.gz\n");
}

TEST_F(Backups, ExportGivesTheBytesUpTo32MiB) {
  // Exactly kMaxRead bytes, with a page-index byte every 4096 bytes, so a misplaced or lost page
  // would not compare equal.
  std::string bytes(dbbackup::kMaxRead, '\0');
  for (size_t i = 0; i < bytes.size(); i += 4096) bytes[i] = static_cast<char>(i / 4096);
  put("quorix-20240101-031500.sql.gz", bytes);
  put("quorix-20240102-031500.sql.gz", bytes + "!");
  // One byte over the limit is refused with exit status 1.
  EXPECT_EQ(outcome(run({"backup", "database", "export", "--name=quorix-20240102-031500.sql.gz"})),
            "backup_too_large: this backup is too large to download from the panel: copy it "
            "from the server");
  EXPECT_EQ(last_.status, 1);
  EXPECT_EQ(dbbackup::read("quorix-20240101-031500.sql.gz"), bytes);
  // These 10 bytes are not a valid gzip stream, yet export returns them: export hands back the
  // bytes without checking them.
  put("quorix-20240103-031500.sql.gz", std::string("\x1f\x8b\x08\xff hello", 10));
  json j = run({"backup", "database", "export", "--name=quorix-20240103-031500.sql.gz"});
  ASSERT_EQ(outcome(j), "ok");
  EXPECT_EQ(j["results"]["backup"][0]["content_base64"], "H4sI/yBoZWxsbw==");
  EXPECT_EQ(j["results"]["backup"][0]["size"], 10);
  EXPECT_EQ(text("SELECT action, target, detail FROM audit_log"),
            "backup.export\tquorix-20240103-031500.sql.gz\tdownloaded: contains every private key "
            "and password hash\n");
}

// A cut file changes nothing: it is read through before the client starts.
TEST_F(Backups, ACutOrDamagedFileIsRefusedBeforeTheClientRuns) {
  wrap("mariadb-dump");
  std::string client = wrap("mariadb");
  json made = run({"backup", "database", "create"});
  ASSERT_EQ(outcome(made), "ok");
  std::string whole =
      readFileOrThrow(kDir + "/" + made["results"]["backup"][0]["name"].get<std::string>());
  // Three bad files: the first half of a real dump, the same dump with one bit flipped in the gzip
  // trailer's CRC-32, and plain SQL that is not gzip.
  put("quorix-20240101-000000.sql.gz", whole.substr(0, whole.size() / 2));
  std::string flipped = whole;
  flipped[flipped.size() - 6] ^= 1;  // the CRC-32 in the trailer
  put("quorix-20240102-000000.sql.gz", flipped);
  put("quorix-20240103-000000.sql.gz", "INSERT INTO devices VALUES ();\n");
  std::string before = checksums();
  struct Case {
    const char* name;
    const char* reason;
  } cases[] = {{"quorix-20240101-000000.sql.gz", "unexpected end of file"},
               {"quorix-20240102-000000.sql.gz", "incorrect data check"},
               {"quorix-20240103-000000.sql.gz", "incorrect header check"}};
  for (const Case& c : cases)
    EXPECT_EQ(outcome(run(
                  {"backup", "database", "restore", "--confirm", std::string("--name=") + c.name})),
              std::string("backup_failed: ") + c.name + " is not a valid gzip file: " + c.reason);
  // Each file is read through before the client starts, so zlib's own error is reported and
  // mariadb never runs.
  EXPECT_EQ(calls(client), "") << "the client never started";
  EXPECT_EQ(checksums(), before);
}

// The client echoes the failing statement, and a dump's statements hold
// private keys: only the ERROR line is kept, keys hidden.
TEST_F(Backups, AFailedRestoreSaysWhyWithoutTheKeys) {
  std::string client = wrap("mariadb");
  const std::string key = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=";
  put("quorix-20240101-000000.sql.gz",
      gzipped("SELECT 1;\nINSERT INTO devices (private_key) VALUES ('" + key + "') garbage;\n"));
  json j =
      run({"backup", "database", "restore", "--confirm", "--name=quorix-20240101-000000.sql.gz"});
  std::string o = outcome(j);
  // Only the client's ERROR line is reported, with the statement echo that holds the key dropped.
  EXPECT_EQ(
      o.rfind("backup_failed: /usr/local/sbin/mariadb: exit status 1: ERROR 1064 (42000) at line 2",
              0),
      0u)
      << o;
  EXPECT_EQ(o.find(key), std::string::npos) << o;
  // The client runs with --sandbox and --local-infile=0, and receives the password only through
  // MYSQL_PWD.
  EXPECT_EQ(calls(client), "--host=127.0.0.1 --port=3306 --user=" + user_ +
                               " --sandbox --local-infile=0 " + dbName() + "\nMYSQL_PWD\n");
}

// A backup file is outside input. Forged (the dump tool's own request for
// the sandbox left out), it must not make the client run a command as root,
// read another file as SQL or hand a local file to the server: the client
// refuses the line and stops, and before any statement nothing changed.
TEST_F(Backups, AForgedDumpCannotRunACommandOrReachAFile) {
  json made = run({"backup", "database", "create"});
  ASSERT_EQ(outcome(made), "ok");
  std::string dump = gunzipped(
      readFileOrThrow(kDir + "/" + made["results"]["backup"][0]["name"].get<std::string>()));
  ASSERT_NE(dump.find("CREATE TABLE `devices`"), std::string::npos);
  // If the dump starts with the sandbox directive, that first line is removed so the forged file
  // lacks it.
  if (dump.rfind("/*!999999\\- enable the sandbox mode */", 0) == 0)
    dump.erase(0, dump.find('\n') + 1);
  const std::string proof = "/run/quorix/forged-ran", sourced = "/run/quorix/forged.sql",
                    local = "/run/quorix/forged.txt";
  writeFile(sourced, "CREATE TABLE forged_source (a INT);\n");
  writeFile(local, "forged-marker\n");
  const std::string lines[] = {
      "\\! touch " + proof,
      "system touch " + proof,
      "source " + sourced,
      "LOAD DATA LOCAL INFILE '" + local + "' INTO TABLE audit_log (target);",
  };
  int n = 0;
  for (const std::string& line : lines) {
    // Each forged line goes first, where nothing has run yet and the tables must be unchanged, and
    // last, after the whole dump has run, where only the command and file checks apply.
    for (bool first : {true, false}) {
      // Names run from ...000010 onward, each distinct and within the backup pattern.
      std::string name = "quorix-20240101-0000" + std::to_string(10 + n++) + ".sql.gz";
      put(name, gzipped(first ? line + "\n" + dump : dump + line + "\n"));
      std::string before = checksums();
      json j = run({"backup", "database", "restore", "--confirm", "--name=" + name});
      std::string o = outcome(j);
      EXPECT_EQ(o.rfind("backup_failed: ", 0), 0u) << line << ": " << o;
      EXPECT_NE(o.find("ERROR"), std::string::npos) << line << ": " << o;
      EXPECT_FALSE(fs::exists(proof)) << line;
      if (first) EXPECT_EQ(checksums(), before) << line;
    }
  }
  // The sourced file's CREATE TABLE never ran, and LOAD DATA LOCAL inserted no row.
  EXPECT_EQ(text("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = '" +
                 dbName() + "' AND table_name = 'forged_source'"),
            "0\n");
  EXPECT_EQ(text("SELECT COUNT(*) FROM audit_log WHERE target = 'forged-marker'"), "0\n");
}

TEST_F(Backups, MissingToolsAreNamed) {
  try {
    dbbackup::lookup({"quorix-no-such-dump", "quorix-no-such-dump2"});
    FAIL();
  } catch (const std::runtime_error& e) {
    // When no candidate tool is found, the error names all of them.
    EXPECT_STREQ(e.what(), "none of quorix-no-such-dump, quorix-no-such-dump2 is installed");
  }
}

TEST_F(Backups, SettingsChangeOnlyTheFlagsGivenWithinTheirBounds) {
  // With no stored row, get prints the defaults.
  EXPECT_EQ(quorix({"backup", "settings", "get"}).out, "daily=7 weekly=4 monthly=12\n");
  // Only --daily changes; weekly and monthly keep their stored values.
  json j = run({"backup", "settings", "set", "--daily=0"});
  ASSERT_EQ(outcome(j), "ok");
  EXPECT_EQ(j["results"]["backup_settings"],
            json::parse(R"([{"daily":0,"monthly":12,"weekly":4}])"));
  EXPECT_EQ(text("SELECT id, daily, weekly, monthly FROM backup_settings"), "1\t0\t4\t12\n");
  struct Case {
    std::vector<std::string> flags;
    std::string want;
  } refused[] = {
      {{"--weekly=0", "--monthly=0"},
       "invalid_retention: keeping nothing would delete every backup: at least one count must be "
       "above 0"},
      {{"--daily=366"}, "invalid_retention: each count must be between 0 and 365"},
      {{"--daily=-1"}, "invalid_retention: each count must be between 0 and 365"},
      {{"--monthly=99999999999"}, "invalid_retention: each count must be between 0 and 365"},
  };
  // Each refusal leaves the stored row unchanged: all counts 0, values outside 0 to 365, and a
  // number too large for any integer type.
  for (const Case& c : refused) {
    std::vector<std::string> args = {"backup", "settings", "set"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    EXPECT_EQ(outcome(run(args)), c.want) << c.flags[0];
  }
  EXPECT_EQ(text("SELECT id, daily, weekly, monthly FROM backup_settings"), "1\t0\t4\t12\n");
  EXPECT_EQ(quorix({"backup", "settings", "set", "--daily=365"}).out,
            "rotation saved (applied at the next backup)\n");
  // Each saved change is audited with the full resulting triple; refused ones write nothing.
  EXPECT_EQ(text("SELECT action, target, detail FROM audit_log ORDER BY id"),
            "backup.settings\trotation\tdaily=0 weekly=4 monthly=12\n"
            "backup.settings\trotation\tdaily=365 weekly=4 monthly=12\n");
}

}  // namespace
}  // namespace quorix::testing
