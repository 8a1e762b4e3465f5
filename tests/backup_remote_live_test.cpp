// `backup remote sync` against a real SSH server in lan: what reaches the far
// end, what stays there, and how each way of failing is reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "backupremote/backupremote.h"
#include "core/file.h"
#include "core/process.h"
#include "dbbackup/dbbackup.h"
#include "support/backup_remote.h"
#include "support/rig.h"
#include "support/run.h"
#include "support/ssh_host.h"

namespace quorix::testing {
namespace {

using nlohmann::json;

const std::string kB1 = "quorix-20240501-031500.sql.gz", kB2 = "quorix-20240502-031500.sql.gz",
                  kB3 = "quorix-20240503-031500.sql.gz";

// The local date, as the system's own tool writes it.
std::string today() {
  return proc::trimmed(runProgram({"date", "+%F"}).out);
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Drops every packet to a port in lan, as a firewall in between would.
class DroppedPort {
 public:
  explicit DroppedPort(int port) : table_("quorix_test_drop_" + std::to_string(port)) {
    RunResult r = inNode("lan", {"nft", "-f", "-"},
                         "table inet " + table_ + " {\n chain input {\n  type filter hook input " +
                             "priority 0;\n  tcp dport " + std::to_string(port) + " drop\n }\n}\n");
    if (r.status != 0) throw std::runtime_error("nft: " + r.err);
  }
  ~DroppedPort() { inNode("lan", {"nft", "delete", "table", "inet", table_}); }

 private:
  std::string table_;
};

class RemoteSync : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    migrate();
    db().exec(
        "INSERT INTO users (id, username, email, password) VALUES ('u1', 'ops', 'ops@x', '-')");
  }
  void localBackup(const std::string& name) {
    writeFile(std::string(dbbackup::kDir) + "/" + name, "dump of " + name, 0600);
  }
  void removeLocal(const std::string& name) {
    std::filesystem::remove(std::string(dbbackup::kDir) + "/" + name);
  }
  // Points the copy at the account's home and returns the key to install.
  std::string configure(const SshHost& host) {
    json j =
        remoteCommand({"configure", "--host=10.99.1.2", "--port=" + std::to_string(host.port()),
                       "--user=" + host.user(), "--path=" + host.home()});
    EXPECT_TRUE(j.value("success", false)) << j;
    return j["results"]["backup_remote"][0].value("public_key", "");
  }
  // "synced", or the failure's key and message.
  std::string sync() {
    json j = remoteCommand({"sync"});
    std::string got = outcome(j);
    if (got == "ok" && !j["results"]["backup_remote"][0].value("synced", false))
      return "not synced";
    return got == "ok" ? "synced" : got;
  }
  // The names in the home that are not backups.
  std::vector<std::string> others(const SshHost& host) {
    std::vector<std::string> out;
    for (const std::string& name : host.files())
      if (!dbbackup::isBackupName(name)) out.push_back(name);
    return out;
  }
  std::vector<std::string> backupsThere(const SshHost& host) {
    std::vector<std::string> out;
    for (const std::string& name : host.files())
      if (dbbackup::isBackupName(name)) out.push_back(name);
    return out;
  }
};

// The far end's home holds the account's own files and its authorized_keys:
// the mirror is exact for the backups and leaves everything else alone.
TEST_F(RemoteSync, MirrorsExactlyTheBackupsAndRecordsTheHostKey) {
  SshHost host(2231);
  host.put(kB1, "a copy rotated away here since");
  host.put("notes.txt", "theirs");
  localBackup(kB2);
  localBackup(kB3);
  writeFile(std::string(dbbackup::kDir) + "/" + kB3 + ".tmp", "a dump being written");
  writeFile(std::string(dbbackup::kDir) + "/readme.txt", "local only");
  host.authorize(configure(host));
  std::vector<std::string> theirs = others(host);
  ASSERT_TRUE(std::find(theirs.begin(), theirs.end(), ".ssh") != theirs.end());

  ASSERT_EQ(sync(), "synced") << host.log();
  EXPECT_EQ(backupsThere(host), (std::vector<std::string>{kB2, kB3}));
  EXPECT_EQ(others(host), theirs);
  EXPECT_EQ(host.read(kB3), "dump of " + kB3);
  EXPECT_EQ(host.read("notes.txt"), "theirs");
  EXPECT_TRUE(contains(readFileOrThrow(backupremote::kKnownHosts), host.hostKey()));

  // The next night: one rotated away, one new; the account's keys survived.
  removeLocal(kB2);
  localBackup(kB1);
  RunResult r = quorix({"backup", "remote", "sync"});
  EXPECT_EQ(r.out, "backups copied to 10.99.1.2\n") << r.err << host.log();
  EXPECT_EQ(backupsThere(host), (std::vector<std::string>{kB1, kB3}));
  EXPECT_EQ(host.read(kB1), "dump of " + kB1);
  EXPECT_EQ(others(host), theirs);

  EXPECT_EQ(text("SELECT action, target, detail FROM audit_log WHERE action = 'backup.remoteSync'"),
            "backup.remoteSync\t10.99.1.2\t\nbackup.remoteSync\t10.99.1.2\t\n");
  EXPECT_EQ(text("SELECT COUNT(*) FROM notifications"), "0\n");
}

TEST_F(RemoteSync, AKeyNotInstalledFailsAndTellsTheAdministratorsOnceADay) {
  SshHost host(2232);
  localBackup(kB1);
  configure(host);
  for (int night = 0; night < 2; night++) {
    std::string got = sync();
    EXPECT_EQ(got.rfind("remote_sync_failed: rsync: exit status ", 0), 0u) << got;
    EXPECT_TRUE(contains(got, "Permission denied (publickey)")) << got;
  }
  EXPECT_EQ(text("SELECT username, type, severity, link FROM notifications"),
            "ops\tbackup_failed\tdanger\t/backups\n");
  json params = json::parse(text("SELECT params FROM notifications"));
  EXPECT_EQ(params["key"], "backup-remote:" + today());
  std::string error = params["error"];
  EXPECT_EQ(error.rfind("remote copy: rsync: exit status ", 0), 0u) << error;
  EXPECT_LE(error.size(), 200u);
  EXPECT_FALSE(contains(error, "\n")) << error;
  EXPECT_TRUE(backupsThere(host).empty());
  EXPECT_EQ(text("SELECT COUNT(*) FROM audit_log WHERE action = 'backup.remoteSync'"), "0\n");
}

TEST_F(RemoteSync, AChangedHostKeyStopsTheCopy) {
  SshHost host(2233);
  localBackup(kB1);
  host.authorize(configure(host));
  ASSERT_EQ(sync(), "synced") << host.log();
  host.newHostKey();
  localBackup(kB2);
  std::string got = sync();
  EXPECT_EQ(got.rfind("remote_sync_failed: ", 0), 0u) << got;
  EXPECT_TRUE(contains(got, "Host key verification failed")) << got;
  EXPECT_EQ(backupsThere(host), std::vector<std::string>{kB1});
}

TEST_F(RemoteSync, AnUnreachablePortFailsTheCopy) {
  SshHost host(2234);
  localBackup(kB1);
  host.authorize(configure(host));
  DroppedPort dropped(host.port());
  std::string got = sync();
  EXPECT_EQ(got.rfind("remote_sync_failed: rsync: exit status ", 0), 0u) << got;
  EXPECT_TRUE(contains(got, "port 2234: Connection timed out")) << got;
  EXPECT_TRUE(backupsThere(host).empty());
}

// A wiped or rebuilt server has no backups: mirroring that would delete the
// only copies left.
TEST_F(RemoteSync, AnEmptyLocalDirectoryLeavesTheRemoteCopies) {
  SshHost host(2235);
  localBackup(kB1);
  localBackup(kB2);
  host.authorize(configure(host));
  ASSERT_EQ(sync(), "synced") << host.log();
  removeLocal(kB1);
  removeLocal(kB2);
  writeFile(std::string(dbbackup::kDir) + "/readme.txt", "not a backup");
  EXPECT_EQ(sync(),
            "remote_sync_failed: no local backups to copy: the remote copies are left as they are");
  EXPECT_EQ(backupsThere(host), (std::vector<std::string>{kB1, kB2}));
}

}  // namespace
}  // namespace quorix::testing
