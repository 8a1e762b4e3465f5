// The remote copy's destination file, key pair and refusals, and the
// commands around them; the copies themselves are in backup_remote_live_test.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "backupremote/backupremote.h"
#include "core/file.h"
#include "core/net/host.h"
#include "core/process.h"
#include "dbbackup/dbbackup.h"
#include "support/backup_remote.h"
#include "support/rig.h"
#include "support/run.h"

namespace quorix::testing {
namespace {

using nlohmann::json;
namespace remote = backupremote;

// Gives the permission bits, including the setuid, setgid and sticky bits (mask 07777), or -1 when
// stat fails, so a missing file never equals an expected mode such as 0600.
int modeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

bool exists(const std::string& path) {
  return std::filesystem::exists(path);
}

// The program's directories of its own, and no database.
class RemoteFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    QUORIX_REQUIRE_RIG();
    privateDirectories();
    nameTheBackupHost();
  }
};

TEST_F(RemoteFiles, HandEditedFilesLoadAsWritten) {
  // The cases show how load reads the file: CRLF endings are accepted; each line is trimmed, then
  // split at its first '=' (so PORT=2=3 gives "2=3") with the value kept as is (" lead");
  // comments, blank lines, lines without '=', unknown keys, lowercase keys and "HOST " with a
  // space are skipped; a later key replaces an earlier one; PORT defaults to 22 and the others to
  // empty. Nothing is validated here.
  struct Case {
    const char* file;
    const char* want;  // host|port|user|path
  } cases[] = {
      {"HOST=backup.example.net\r\nPORT=2200\r\nUSER=bkp\r\nPATH=/srv/copies\r\n",
       "backup.example.net|2200|bkp|/srv/copies"},
      {"# the copy\n  HOST=h \nMODE=fast\n\nUSER=u\nPATH=/p\n", "h|22|u|/p"},
      {"HOST=first\nHOST=second\nPORT=2=3\n", "second|2=3||"},
      {"host=lower\nHOST =spaced\nHOST= lead\n# HOST=comment\nPATH\n", " lead|22||"},
      {"", "|22||"},
  };
  for (const Case& c : cases) {
    writeFile(remote::kConfigPath, c.file, 0600);
    std::optional<remote::Config> got = remote::load();
    ASSERT_TRUE(got) << c.file;
    // The four fields are joined with '|' so one comparison covers them all and a failure shows
    // them together.
    EXPECT_EQ(got->host + "|" + got->port + "|" + got->user + "|" + got->path, c.want) << c.file;
  }
  // An empty file still loads (last case above), but an absent one gives no config at all.
  std::filesystem::remove(remote::kConfigPath);
  EXPECT_FALSE(remote::load());
}

// Whatever is wrong with a destination, nothing may run before the checks
// and refusals: a bad value would reach ssh, an empty directory would wipe
// the far end's copies.
TEST_F(RemoteFiles, SyncRefusesBeforeRunningAnything) {
  std::vector<std::vector<std::string>> ran;
  // Each tool call sync would make is recorded as name plus arguments, and the default ToolResult
  // counts as success, so no real program runs in this test.
  remote::runFunc() = [&](const std::string& name, const std::vector<std::string>& args) {
    std::vector<std::string> call = {name};
    call.insert(call.end(), args.begin(), args.end());
    ran.push_back(call);
    return remote::ToolResult{};
  };
  const remote::Config good{"10.99.1.2", "2200", "bkp", "/srv/copies"};
  // Turns sync's exception into its message, or "ok" when sync returns, so every refusal can be
  // compared as plain text.
  auto refusal = [&](const remote::Config& c) -> std::string {
    try {
      remote::sync(c);
      return "ok";
    } catch (const std::exception& e) {
      return e.what();
    }
  };

  // With no private key file, sync refuses even for a valid destination.
  EXPECT_EQ(refusal(good), "no backup key yet: configure the destination first");
  // Only the key file's presence matters: rsync is replaced, so its contents are never used.
  writeFile(remote::kPrivateKey, "key", 0600);
  EXPECT_EQ(refusal(good), "no local backups to copy: the remote copies are left as they are");
  const std::string dir = dbbackup::kDir;
  // A partial .tmp dump and a dot-hidden name are not backups, so the directory still counts as
  // empty and the far end's copies are not mirrored away.
  writeFile(dir + "/quorix-20240501-031500.sql.gz.tmp", "partial");
  writeFile(dir + "/.quorix-20240501-031500.sql.gz", "hidden");
  EXPECT_EQ(refusal(good), "no local backups to copy: the remote copies are left as they are");
  writeFile(dir + "/quorix-20240501-031500.sql.gz", "dump");
  // The destination is checked again at copy time, so a hand-edited or stale config cannot slip
  // past the checks made at configuration.
  EXPECT_EQ(refusal({"127.0.0.1", "22", "bkp", "/srv"}), "the host cannot be this machine");
  EXPECT_EQ(refusal({"h", "22", "bkp", "/"}), "the path cannot be the root directory");
  EXPECT_EQ(refusal({"h", "ssh", "bkp", "/srv"}), "the port must be between 1 and 65535");
  // None of the refusals above reached the tool runner.
  EXPECT_TRUE(ran.empty());

  // A trailing slash names the same directory.
  for (const char* path : {"/srv/copies", "/srv/copies/"}) {
    // Both spellings give the same command, whose destination always ends in a single slash.
    // Exactly one tool runs. BatchMode keeps ssh from prompting, accept-new records an unknown
    // host key but rejects a changed one, and the include/exclude pair limits both the transfer
    // and --delete to names matching the backup pattern. By rsync's rules, excluded remote files
    // are never deleted. The trailing slash on the source copies its contents, and "--" keeps the
    // destination from being read as an option.
    ran.clear();
    remote::Config c = good;
    c.path = path;
    EXPECT_EQ(refusal(c), "ok");
    ASSERT_EQ(ran.size(), 1u);
    EXPECT_EQ(ran[0], (std::vector<std::string>{
                          "rsync", "-az", "--delete", "--timeout=300", "-e",
                          "ssh -i /quorix/ssh/backup_rsync -p 2200 -o BatchMode=yes -o "
                          "ConnectTimeout=15 -o StrictHostKeyChecking=accept-new -o "
                          "UserKnownHostsFile=/quorix/ssh/known_hosts",
                          "--include=/quorix-[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]-[0-9][0-9]"
                          "[0-9][0-9][0-9][0-9].sql.gz",
                          "--exclude=*", "--", "/quorix/backup/panel/database/",
                          "bkp@10.99.1.2:/srv/copies/"}))
        << path;
  }

  remote::runFunc() = [](const std::string&, const std::vector<std::string>&) {
    return remote::ToolResult{"\n  bkp@10.99.1.2: Permission denied (publickey).\n\n",
                              "exit status 255"};
  };
  EXPECT_EQ(refusal(good), "rsync: exit status 255: bkp@10.99.1.2: Permission denied (publickey).");
}

TEST_F(RemoteFiles, ConfigureRefusesBadInputAndLeavesNoTrace) {
  struct Case {
    std::vector<std::string> flags;
    const char* message;
  } cases[] = {
      {{"--host=::1"}, "the host must be a name or an address"},
      {{"--host=-oProxyCommand=touch"}, "the host must be a name or an address"},
      {{"--host=backup.example.net."}, "the host must be a name or an address"},
      {{"--host="}, "the host must be a name or an address"},
      {{"--host=127.0.0.1"}, "the host cannot be this machine"},
      {{"--host=127.1"}, "the host cannot be this machine"},
      {{"--host=2130706433"}, "the host cannot be this machine"},
      {{"--host=0.0.0.0"}, "the host cannot be this machine"},
      {{"--port=0"}, "the port must be between 1 and 65535"},
      {{"--port=65536"}, "the port must be between 1 and 65535"},
      {{"--port=ssh"}, "the port must be between 1 and 65535"},
      {{"--port=+22"}, "the port must be between 1 and 65535"},
      {{"--port=22 -oProxyCommand=x"}, "the port must be between 1 and 65535"},
      {{"--user=Root"}, "the user name is invalid"},
      {{"--user=-l"}, "the user name is invalid"},
      {{"--path=srv/copies"}, "the path must be absolute, without spaces or .."},
      {{"--path=/srv/../etc"}, "the path must be absolute, without spaces or .."},
      {{"--path=/srv/my copies"}, "the path must be absolute, without spaces or .."},
      {{"--path=/srv/$(reboot)"}, "the path must be absolute, without spaces or .."},
      {{"--path=/"}, "the path cannot be the root directory"},
      {{"--path=//"}, "the path cannot be the root directory"},
  };
  for (const Case& c : cases) {
    // The base arguments are valid. When a flag comes twice the later one wins, so each case's
    // flag is the only thing wrong.
    std::vector<std::string> args = {"configure", "--host=backup.example.net", "--user=bkp",
                                     "--path=/srv/copies"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    json j = remoteCommand(args);
    EXPECT_EQ(outcome(j), std::string("invalid_remote: ") + c.message) << c.flags[0];
    EXPECT_EQ(j["errors"].value("code", ""), "validation_error");
  }
  // Validation comes before the key pair is made, so a refused configure creates neither the key
  // directory nor the file.
  EXPECT_FALSE(exists(remote::kKeyDir)) << "no key made";
  EXPECT_FALSE(exists(remote::kConfigPath)) << "no file written";
}

// A mirror on this server itself would hold the only copies on the machine
// they are meant to outlive: whatever a name resolves to is judged, at
// configuration and again at each copy.
TEST_F(RemoteFiles, AHostThatResolvesToThisServerIsRefused) {
  std::map<std::string, std::vector<std::string>> names = {
      {"mirror.test", {"192.0.2.9"}},
      {"split.test", {"192.0.2.9", "2001:db8::1"}},
      {"loop.test", {"192.0.2.9", "127.0.0.2"}},
      {"loop6.test", {"::1"}},
      {"any.test", {"0.0.0.0"}},
      {"self.test", {"2001:db8::9", "192.0.2.1"}},
      {"self6.test", {"2001:db8::7"}},
  };
  // An unknown name throws net::Unresolved, whose text ends the refusal message (see gone.test).
  net::resolveFunc() = [&](const std::string& host) {
    auto found = names.find(host);
    if (found == names.end()) throw net::Unresolved("Name or service not known");
    std::vector<net::Prefix> out;
    for (const std::string& a : found->second) out.push_back(*net::parseAddress(a));
    return out;
  };
  net::localAddressesFunc() = [] {
    return std::vector<net::Prefix>{*net::parseAddress("127.0.0.1"),
                                    *net::parseAddress("192.0.2.1"),
                                    *net::parseAddress("2001:db8::7")};
  };
  auto refusal = [](const std::string& host) -> std::string {
    try {
      remote::refuseThisServer(host);
      return "ok";
    } catch (const std::exception& e) {
      return e.what();
    }
  };
  const std::string self = "the host cannot be this machine: it resolves to ";
  EXPECT_EQ(refusal("mirror.test"), "ok");
  EXPECT_EQ(refusal("split.test"), "ok");
  EXPECT_EQ(refusal("loop.test"), self + "127.0.0.2");
  EXPECT_EQ(refusal("loop6.test"), self + "::1");
  EXPECT_EQ(refusal("any.test"), self + "0.0.0.0");
  EXPECT_EQ(refusal("self.test"), self + "192.0.2.1");
  EXPECT_EQ(refusal("self6.test"), self + "2001:db8::7");
  EXPECT_EQ(refusal("gone.test"),
            "the host gone.test cannot be resolved: Name or service not known");

  // At copy time the name is judged as it resolves then: rsync never runs.
  std::vector<std::string> ran;
  remote::runFunc() = [&](const std::string& name, const std::vector<std::string>&) {
    ran.push_back(name);
    return remote::ToolResult{};
  };
  writeFile(remote::kPrivateKey, "key", 0600);
  writeFile(std::string(dbbackup::kDir) + "/quorix-20240501-031500.sql.gz", "dump");
  remote::sync({"mirror.test", "22", "bkp", "/srv"});
  EXPECT_EQ(ran.size(), 1u);
  // The resolver reads the map by reference, so this change shows in the next lookup: sync
  // resolves the name again instead of reusing an earlier answer.
  names["mirror.test"] = {"192.0.2.1"};
  EXPECT_EQ(refusal("mirror.test"), self + "192.0.2.1");
  // The refusal is thrown as remote::InvalidConfig, before rsync; the run count stays at one.
  try {
    remote::sync({"mirror.test", "22", "bkp", "/srv"});
    ADD_FAILURE() << "copied to this server";
  } catch (const remote::InvalidConfig& e) {
    EXPECT_EQ(e.what(), self + "192.0.2.1");
  }
  EXPECT_EQ(ran.size(), 1u) << "rsync ran again";
}

// The same through the command, with the node's real resolver and
// interfaces: srv holds 10.99.0.1 and 10.99.1.1 (and wg0's 10.8.0.1, which
// other tests take down and up); lan is 10.99.1.2.
TEST_F(RemoteFiles, ConfigureRefusesEveryNameOfThisServer) {
  nameTheBackupHost("10.99.1.1 own.test\n10.99.1.2 other.test\n");
  const std::string self = "invalid_remote: the host cannot be this machine: it resolves to ";
  struct Case {
    std::string host, want;
  } cases[] = {
      {"10.99.0.1", self + "10.99.0.1"},
      {"10.99.1.1", self + "10.99.1.1"},
      {"own.test", self + "10.99.1.1"},
      {"localhost", self + "127.0.0.1"},
      {"nowhere.invalid", "invalid_remote: the host nowhere.invalid cannot be resolved: "},
  };
  for (const Case& c : cases) {
    json j = remoteCommand({"configure", "--host=" + c.host, "--user=bkp", "--path=/srv"});
    // Only a prefix is compared: an unresolvable name's message ends with the system resolver's
    // text.
    EXPECT_EQ(outcome(j).substr(0, c.want.size()), c.want) << c.host << "\n" << j;
    // value() with a default keeps a reply with no "errors" object from throwing here.
    EXPECT_EQ(j.value("errors", json::object()).value("code", ""), "validation_error") << c.host;
  }
  EXPECT_FALSE(exists(remote::kConfigPath)) << "no file written";
  EXPECT_EQ(outcome(remoteCommand({"configure", "--host=other.test", "--user=bkp", "--path=/srv"})),
            "ok");
  EXPECT_EQ(outcome(remoteCommand({"configure", "--host=10.99.1.2", "--user=bkp", "--path=/srv"})),
            "ok");
}

TEST_F(RemoteFiles, AKeyThatCannotBeMadeFailsTheConfiguration) {
  // A plain file where the key directory should be makes ssh-keygen exit 1. The configure fails
  // with key_failed, the tool's status in the message, and no config file written.
  writeFile(remote::kKeyDir, "not a directory");
  json j = remoteCommand({"configure", "--host=backup.example.net", "--user=bkp", "--path=/srv"});
  EXPECT_EQ(j["errors"].value("key", ""), "key_failed");
  EXPECT_EQ(j["errors"].value("msg", "").rfind("ssh-keygen: exit status 1: ", 0), 0u) << j;
  EXPECT_FALSE(exists(remote::kConfigPath));
}

class RemoteCommands : public DbTest {
 protected:
  // Needs the database for the audit rows and notifications these commands write.
  void SetUp() override {
    DbTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    migrate();
    nameTheBackupHost();
  }
};

TEST_F(RemoteCommands, ConfigureShowAndDeleteKeepOneKeyPair) {
  // With nothing configured, show gives an empty list and sync succeeds with synced false, not an
  // error.
  EXPECT_EQ(remoteCommand({"show"}),
            json::parse(R"({"success":true,"results":{"backup_remote":[]}})"));
  EXPECT_EQ(quorix({"backup", "remote", "show"}).out, "no remote destination configured\n");
  EXPECT_EQ(remoteCommand({"sync"})["results"],
            json::parse(R"({"backup_remote":[{"synced":false}]})"));
  EXPECT_EQ(quorix({"backup", "remote", "sync"}).out, "no remote destination configured\n");

  json first = remoteCommand(
      {"configure", "--host=backup.example.net", "--user=bkp", "--path=/srv/copies/"});
  ASSERT_EQ(outcome(first), "ok") << first;
  // The key returned is the public key file's trimmed content: ed25519, with the 19-character
  // comment " quorix-backup-sync".
  std::string key = first["results"]["backup_remote"][0].value("public_key", "");
  EXPECT_EQ(key, proc::trimmed(readFileOrThrow(remote::kPublicKey)));
  EXPECT_EQ(key.rfind("ssh-ed25519 ", 0), 0u) << key;
  EXPECT_EQ(key.substr(key.size() - 19), " quorix-backup-sync");
  // Key directory 0700, private key and config 0600.
  EXPECT_EQ(modeOf(remote::kKeyDir), 0700);
  EXPECT_EQ(modeOf(remote::kPrivateKey), 0600);
  EXPECT_EQ(modeOf(remote::kConfigPath), 0600);
  // The path is saved as given, trailing slash included, and the default port is written out.
  EXPECT_EQ(readFileOrThrow(remote::kConfigPath),
            "HOST=backup.example.net\nPORT=22\nUSER=bkp\nPATH=/srv/copies/\n");

  // A second configure prints the same public key: the pair is made once and reused while the
  // files stay.
  RunResult printed = quorix({"backup", "remote", "configure", "--host=10.99.1.2", "--port=2200",
                              "--user=other", "--path=/backups"});
  EXPECT_EQ(printed.out,
            "destination saved — add this public key to its authorized_keys:\n" + key + "\n")
      << "the key pair is made once";
  // show returns the saved fields plus the public key, with the port as a string.
  EXPECT_EQ(remoteCommand({"show"})["results"]["backup_remote"],
            json::array({{{"host", "10.99.1.2"},
                          {"path", "/backups"},
                          {"port", "2200"},
                          {"public_key", key},
                          {"user", "other"}}}));
  EXPECT_EQ(quorix({"backup", "remote", "show"}).out, "other@10.99.1.2:/backups\n");

  EXPECT_EQ(quorix({"backup", "remote", "delete"}).out, "destination removed\n");
  // Deleting when nothing is configured still succeeds and is still audited.
  EXPECT_EQ(remoteCommand({"delete"}),
            json::parse(R"({"success":true,"results":{"backup_remote":[]}})"))
      << "nothing to forget is no failure";
  EXPECT_FALSE(exists(remote::kConfigPath));
  EXPECT_EQ(remoteCommand({"sync"})["results"]["backup_remote"][0]["synced"], false);
  // delete removes only the destination file; the key pair is kept for the next configure.
  EXPECT_EQ(proc::trimmed(readFileOrThrow(remote::kPublicKey)), key) << "the key pair stays";

  // Delete rows carry no target or detail; configure rows hold the host and user@host:path.
  EXPECT_EQ(text("SELECT action, target, detail FROM audit_log ORDER BY id"),
            "backup.remoteConfigure\tbackup.example.net\tbkp@backup.example.net:/srv/copies/\n"
            "backup.remoteConfigure\t10.99.1.2\tother@10.99.1.2:/backups\n"
            "backup.remoteDelete\t\t\n"
            "backup.remoteDelete\t\t\n");
}

TEST_F(RemoteCommands, AHandEditedDestinationIsCheckedBeforeTheCopy) {
  writeFile(remote::kPrivateKey, "key", 0600);
  writeFile(std::string(dbbackup::kDir) + "/quorix-20240501-031500.sql.gz", "dump");
  // A file written by hand, bypassing configure's checks, with the root as path.
  writeFile(remote::kConfigPath, "HOST=10.99.1.2\nPORT=2200\nUSER=bkp\nPATH=/\n", 0600);
  json j = remoteCommand({"sync"});
  // At copy time the refusal is a system_error, where configure reports validation_error.
  EXPECT_EQ(outcome(j), "remote_sync_failed: the path cannot be the root directory");
  EXPECT_EQ(j["errors"].value("code", ""), "system_error");
  // The known_hosts file only appears once ssh has connected with accept-new, so its absence shows
  // no connection was tried.
  EXPECT_FALSE(exists(remote::kKnownHosts)) << "ssh never ran";
}

// A name accepted at configuration that points at this server by the time
// of the copy: the copy is refused before ssh runs, and the administrators
// hear of it.
TEST_F(RemoteCommands, ANameThatNowPointsHereIsRefusedAtTheCopy) {
  // A user is needed for the failure notification to have a recipient.
  db().exec("INSERT INTO users (id, username, email, password) VALUES ('u1', 'ops', 'ops@x', '-')");
  nameTheBackupHost("10.99.1.2 mirror.test\n");
  ASSERT_EQ(
      outcome(remoteCommand({"configure", "--host=mirror.test", "--user=bkp", "--path=/srv"})),
      "ok");
  writeFile(std::string(dbbackup::kDir) + "/quorix-20240501-031500.sql.gz", "dump");
  nameTheBackupHost("10.99.1.1 mirror.test\n");
  json j = remoteCommand({"sync"});
  EXPECT_EQ(outcome(j),
            "remote_sync_failed: the host cannot be this machine: it resolves to 10.99.1.1");
  EXPECT_FALSE(exists(remote::kKnownHosts)) << "ssh ran";
  EXPECT_EQ(text("SELECT type FROM notifications"), "backup_failed\n");
}

// The commands work on files: without a database they still do their work.
TEST_F(RemoteCommands, AnUnreachableDatabaseOnlyLosesTheAuditRows) {
  // The database is pointed at port 1 on the loopback address so connecting to it fails.
  std::map<std::string, std::string> away = {{"QUORIX_DB_HOST", "127.0.0.1"},
                                             {"QUORIX_DB_PORT", "1"}};
  RunResult r = quorix(
      {"backup", "remote", "configure", "--host=backup.example.net", "--user=bkp", "--path=/srv"},
      "", away);
  // Configure and delete still exit 0 with nothing on stderr; only their audit rows are lost.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  r = quorix({"backup", "remote", "delete"}, "", away);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(text("SELECT COUNT(*) FROM audit_log"), "0\n");
}

}  // namespace
}  // namespace quorix::testing
