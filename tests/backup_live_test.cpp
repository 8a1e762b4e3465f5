// A restore brings back the data and the live server that follows from it.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include "core/file.h"
#include "support/live.h"

namespace quorix::testing {
namespace {

class BackupLive : public LiveNetwork {
 protected:
  void SetUp() override {
    LiveNetwork::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    alice();
  }
  // Every table's checksum but the journal's, which the restore extends.
  std::string checksums() {
    std::string out;
    for (const auto& row : db().query("SHOW TABLES").rows)
      if (*row[0] != "audit_log") out += text("CHECKSUM TABLE `" + *row[0] + "`");
    return out;
  }
  std::string live() {
    return runProgram({"nft", "list", "table", "inet", "quorix"}).out +
           runProgram({"tc", "class", "show", "dev", "wg0"}).out +
           runProgram({"wg", "show", "wg0", "allowed-ips"}).out;
  }
};

TEST_F(BackupLive, RestoreBringsBackTheRowsAndTheTunnelsThatFollowFromThem) {
  ok({"device", "create", "--name=laptop", "--account=alice"});
  ok({"backup", "settings", "set", "--daily=3"});
  std::string journal = text("SELECT * FROM audit_log ORDER BY id");
  std::string before = checksums();
  json made = ok({"backup", "database", "create"});
  std::string name = made["results"]["backup"][0]["name"];

  ok({"device", "create", "--name=phone", "--account=alice"});
  ok({"device", "delete", "--name=laptop"});
  ok({"backup", "settings", "set", "--daily=9"});
  tunnel("lan", "phone");
  ASSERT_TRUE(ping("lan", "10.8.0.1"));
  ASSERT_NE(checksums(), before);

  json restored = ok({"backup", "database", "restore", "--confirm", "--name=" + name});
  EXPECT_EQ(restored["results"]["backup"][0]["name"], name);
  EXPECT_EQ(checksums(), before);
  EXPECT_EQ(text("SELECT * FROM audit_log WHERE action <> 'backup.restore' ORDER BY id"), journal);
  EXPECT_EQ(text("SELECT action, target FROM audit_log WHERE action = 'backup.restore'"),
            "backup.restore\t" + name + "\n");

  // wg0, the ruleset and the caps are what the restored rows make of them.
  std::string afterRestore = live();
  ok({"wireguard", "sync"});
  EXPECT_EQ(afterRestore, live());
  EXPECT_EQ(peers().size(), 1u);
  EXPECT_TRUE(peers().count(keyOf("laptop")));
  tunnel("cli", "laptop");
  EXPECT_TRUE(ping("cli", "10.8.0.1"));
  EXPECT_FALSE(ping("lan", "10.8.0.1")) << "the device made after the backup is gone";
}

// A dump holding rows the commands would refuse (here a task whose command
// carries a second cron line, and a device whose name carries an option of
// the peer before it) restores them to the tables, but not to the files
// root's services read; the reply names them instead of a plain success.
TEST_F(BackupLive, RestoreLeavesOutRestoredRowsTheCommandsWouldRefuse) {
  ok({"device", "create", "--name=laptop", "--account=alice"});
  ok({"panelCron", "seed"});
  std::string key = text("SELECT public_key FROM devices").substr(0, 44);
  std::string other(trim(runProgram({"wg", "pubkey"}, runProgram({"wg", "genkey"}).out).out));
  db().exec(
      "INSERT INTO panel_cron (id, name, schedule, command) VALUES ('evil', 'evil', '* * * * *',"
      " 'wireguard collect\n* * * * * root touch /tmp/owned')");
  db().exec(
      "INSERT INTO devices (id, name, address, public_key, private_key, preshared_key) VALUES"
      " ('name-lf', 'evil\nAllowedIPs = 0.0.0.0/0', '10.8.0.50', ?, ?, ?)",
      {other, key, key});
  json made = ok({"backup", "database", "create"});
  std::string name = made["results"]["backup"][0]["name"];
  db().exec("DELETE FROM panel_cron WHERE id = 'evil'");
  db().exec("DELETE FROM devices WHERE id = 'name-lf'");
  ok({"wireguard", "sync"});
  ok({"panelCron", "seed"});
  const std::string cronBefore = readFile("/etc/cron.d/quorix-panel").value_or("");
  const std::string confBefore = readFile("/etc/wireguard/wg0.conf").value_or("");

  RunResult restored =
      quorix({"--output=json", "backup", "database", "restore", "--confirm", "--name=" + name});
  EXPECT_EQ(restored.status, 1) << restored.out;
  json reply = json::parse(restored.out, nullptr, false);
  EXPECT_EQ(reply["errors"].value("code", ""), "system_error") << restored.out;
  EXPECT_EQ(reply["errors"].value("key", ""), "rows_skipped") << restored.out;
  EXPECT_EQ(reply["errors"].value("msg", ""),
            "the database was restored from " + name +
                ", but rows the commands would refuse were "
                "left out of /etc/wireguard/wg0.conf: devices id name-lf (invalid name);"
                " left out of /etc/cron.d/quorix-panel: panel_cron id evil (invalid command)");
  EXPECT_NE(restored.err.find("warning: left out of /etc/cron.d/quorix-panel: panel_cron id evil"
                              " (invalid command)\n"),
            std::string::npos)
      << restored.err;

  // The data is back, the files are what the good rows make of them.
  EXPECT_EQ(text("SELECT id FROM panel_cron WHERE id = 'evil'"), "evil\n");
  EXPECT_EQ(text("SELECT target FROM audit_log WHERE action = 'backup.restore'"), name + "\n");
  EXPECT_EQ(readFile("/etc/cron.d/quorix-panel").value_or(""), cronBefore);
  EXPECT_EQ(readFile("/etc/wireguard/wg0.conf").value_or(""), confBefore);
  EXPECT_EQ(peers().size(), 1u);
}

// Root's key block, the cron file and fail2ban's overrides are rebuilt from
// the restored tables too: a key added after the backup loses its access.
TEST_F(BackupLive, RestoreRebuildsTheKeyBlockCronFileAndBanOverrides) {
  // Root's home and fail2ban's directory are this test's own.
  ASSERT_EQ(::mount("tmpfs", "/root", "tmpfs", 0, "mode=0700"), 0);
  ASSERT_EQ(::mount("tmpfs", "/etc/fail2ban", "tmpfs", 0, "mode=0755"), 0);
  std::filesystem::create_directories("/etc/fail2ban/jail.d");
  ASSERT_EQ(runProgram({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "after-backup", "-f",
                        "/root/k"})
                .status,
            0);
  std::string key(trim(readFile("/root/k.pub").value_or("")));

  ok({"panelCron", "seed"});
  db().exec("INSERT INTO ipban_overrides (id, jail, maxretry) VALUES ('o1', 'sshd', 3)");
  json made = ok({"backup", "database", "create"});
  std::string name = made["results"]["backup"][0]["name"];
  std::string cronBefore = readFile("/etc/cron.d/quorix-panel").value_or("");

  ok({"sshKey", "create", "--name=late", "--key=" + key});
  ok({"panelCron", "create", "--name=late", "--schedule=0 5 * * *",
      "--command=audit prune --days=30"});
  db().exec("UPDATE ipban_overrides SET maxretry = 7");
  ASSERT_NE(readFile("/root/.ssh/authorized_keys").value_or("").find(key), std::string::npos);
  ASSERT_NE(readFile("/etc/cron.d/quorix-panel"), cronBefore);

  ok({"backup", "database", "restore", "--confirm", "--name=" + name});
  EXPECT_EQ(readFile("/root/.ssh/authorized_keys").value_or("").find(key), std::string::npos);
  EXPECT_EQ(readFile("/etc/cron.d/quorix-panel"), cronBefore);
  std::string overrides = readFile("/etc/fail2ban/jail.d/zz-quorix-ipban.conf").value_or("");
  EXPECT_NE(overrides.find("[sshd]\nmaxretry = 3\n"), std::string::npos) << overrides;
}

// Once the client has run, the data is the backup's: a re-apply step that
// fails must not hide that, and the other steps still bring the system in
// line with the restored rows.
TEST_F(BackupLive, ARestoreWhoseReapplyFailsSaysTheDataWasRestored) {
  ok({"device", "create", "--name=laptop", "--account=alice"});
  std::string before = checksums();
  json made = ok({"backup", "database", "create"});
  std::string name = made["results"]["backup"][0]["name"];
  ok({"device", "delete", "--name=laptop"});
  ok({"device", "create", "--name=phone", "--account=alice"});

  // The cron file's directory cannot be written: that one step fails.
  ASSERT_EQ(::mount("tmpfs", "/etc/cron.d", "tmpfs", MS_RDONLY, "mode=0755"), 0);
  RunResult r =
      quorix({"--output=json", "backup", "database", "restore", "--confirm", "--name=" + name});
  EXPECT_EQ(r.status, 1);
  json j = json::parse(r.out, nullptr, false);
  EXPECT_EQ(j["errors"]["code"], "system_error") << r.out;
  EXPECT_EQ(j["errors"]["key"], "restore_reapply_failed") << r.out;
  std::string msg = j["errors"].value("msg", "");
  EXPECT_EQ(msg.rfind("the database was restored from " + name +
                          ", but re-applying it to the system failed at scheduled tasks: ",
                      0),
            0u)
      << msg;
  EXPECT_EQ(msg.find("network"), std::string::npos) << msg;
  EXPECT_EQ(checksums(), before);
  EXPECT_EQ(peers().size(), 1u);
  EXPECT_TRUE(peers().count(keyOf("laptop"))) << "wg0 follows the restored rows";
}

}  // namespace
}  // namespace quorix::testing
