// `update check` and `update apply` against a real HTTPS release server in
// lan, installing into the test's private /usr/local/bin and /quorix.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "config/config.h"
#include "core/secret/secret.h"
#include "core/strings.h"
#include "support/file_tree.h"
#include "support/peers.h"
#include "support/rig.h"
#include "support/run.h"
#include "support/socket_client.h"
#include "support/systemd_container.h"

namespace quorix::testing {
namespace {

namespace fs = std::filesystem;

// Where the copy under test is installed; the update replaces this file and leaves its backup
// beside it.
const std::string kBinary = "/usr/local/bin/quorix";

// Fixture for update runs: a migrated database with one enabled user, ops, who receives the
// notifications, a fresh installed binary, two webapp files, and a private directory the release
// peer serves from.
class Update : public DbTest {
 protected:
  void SetUp() override {
    QUORIX_REQUIRE_RIG();
    DbTest::SetUp();
    migrate();
    db().exec(
        "INSERT INTO users (id, username, email, password, state) VALUES"
        " ('u1', 'ops', 'ops@x', '-', 'enable')");
    ca_.trustInThisProcess();
    // The installed program, as a file of its own rather than the rig's link
    // to the build.
    fs::remove(kBinary);
    // A copy rather than a link, so the binary gets its own inode and replacing it shows up as an
    // inode change.
    fs::copy_file(QUORIX_BINARY, kBinary);
    ::chmod(kBinary.c_str(), 0755);
    // The release replaces index.php; local.php is absent from every release zip and must survive
    // an install.
    put("/quorix/webapp/admin/index.php", "old index");
    put("/quorix/webapp/admin/local.php", "the operator's own");

    char tmpl[] = "/tmp/quorix-update-test-XXXXXX";
    // mkdtemp fills in the XXXXXX in place and returns null on failure, which stops the test here.
    ASSERT_TRUE(::mkdtemp(tmpl));
    dir_ = tmpl;
    ::chmod(dir_.c_str(), 0755);  // lan's server reads it
    // root/ is the served tree (zips and checksum files under files/); tmp/ becomes the program's
    // TMPDIR and must be empty after each run.
    fs::create_directories(dir_ + "/root/files");
    fs::create_directories(dir_ + "/tmp");
  }
  // Each case its own port: cases run in parallel.
  void start(int port) {
    url_ = "https://release.test:" + std::to_string(port);
    server_.emplace(Peer::release(port, dir_ + "/root", ca_));
  }
  void TearDown() override {
    // The server goes first, before the directory it serves is removed.
    server_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
    DbTest::TearDown();
  }

  // Creates missing parent directories, writes the bytes unchanged and sets the mode.
  static void put(const std::string& path, const std::string& text, mode_t mode = 0644) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), mode);
  }

  // A release binary: a script that records the arguments it was run with,
  // failing when `fails`.
  std::string script(bool fails = false) const {
    // The update passes this output and exit status 3 on in its error message.
    if (fails) return "#!/bin/sh\necho migration exploded\nexit 3\n";
    // Each run appends its arguments to dir_/migrated, which shows how the installer called the
    // new binary.
    return "#!/bin/sh\necho \"$@\" >> " + dir_ + "/migrated\n";
  }

  // A release whose webapp entries carry loose modes (0777, 0666, 0775) and which includes a
  // ../../ entry; a proper install normalises the modes and never writes outside its target.
  nlohmann::json entries(const std::string& binary) const {
    return nlohmann::json::array({
        {{"name", "quorix"}, {"data", binary}, {"mode", 0755}},
        {{"name", "webapp/"}, {"mode", 0777}},
        {{"name", "webapp/admin/index.php"}, {"data", "new index"}, {"mode", 0666}},
        {{"name", "webapp/admin/tool.sh"}, {"data", "#!/bin/sh\n"}, {"mode", 0775}},
        {{"name", "../../etc/x"}, {"data", "slipped"}},
    });
  }

  // A Python helper builds the zip from the JSON entries given on stdin; each call overwrites the
  // same made.zip and returns its bytes.
  std::string makeZip(const nlohmann::json& e) const {
    std::string out = dir_ + "/made.zip";
    RunResult r = runProgram(
        {"/usr/bin/python3", std::string(QUORIX_TEST_DATA) + "/support/make_zip.py", out},
        e.dump());
    EXPECT_EQ(r.status, 0) << r.err;
    return slurp(out);
  }

  // Publishes release `version`: its zip, its checksum file (default: the
  // zip's digest in the form sha256sum prints) and the latest-release
  // description pointing at them.
  void publish(const std::string& version, const std::string& zip,
               std::optional<std::string> checksum = std::nullopt,
               const std::function<void(nlohmann::json&)>& edit = {}) {
    // With no checksum the file holds "<digest>  <name>\n"; any given string, even an empty one,
    // is written verbatim.
    std::string name = "quorix-" + version + ".zip";
    put(dir_ + "/root/files/" + name, zip);
    put(dir_ + "/root/files/" + name + ".sha256",
        checksum ? *checksum : secret::hash(zip) + "  " + name + "\n");
    // The file and hash fields are absolute URLs on this server; edit can rewrite them or add
    // fields before the description is written.
    nlohmann::json results = {
        {"version", version},
        {"date", "2025-01-31"},
        {"file", url_ + "/files/" + name},
        {"hash", url_ + "/files/" + name + ".sha256"},
        {"changes", {{"fixed", {"a crash"}}, {"added", nlohmann::json::array()}}},
    };
    if (edit) edit(results);
    put(dir_ + "/root/api/release/quorix/latest",
        nlohmann::json{{"success", true}, {"results", results}}.dump());
  }

  // Every run gets the release address and the private TMPDIR from the environment and answers in
  // JSON.
  RunResult run(const std::string& action) {
    return quorix({"update", action, "--output=json"}, "",
                  {{"QUORIX_RELEASE_URL", url_}, {"TMPDIR", dir_ + "/tmp"}});
  }

  std::string dir_, url_;
  TestCa ca_;
  std::optional<Peer> server_;
};

// Two checks against the same release give the same answer, but only one update_available
// notification is raised.
TEST_F(Update, CheckTellsTheAdministratorsOnce) {
  start(8461);
  publish("0.9.6", makeZip(entries(script())));
  for (int i = 0; i < 2; i++) {
    RunResult r = run("check");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out)["results"]["update"][0],
              nlohmann::json::parse(R"({"available": true, "changes": {"added": [],
                "fixed": ["a crash"]}, "current_version": "0.9.5", "date": "2025-01-31",
                "latest_version": "0.9.6"})"));
  }
  EXPECT_EQ(text("SELECT username, type, severity, link, JSON_VALUE(params, '$.version'),"
                 " JSON_VALUE(params, '$.current') FROM notifications"),
            "ops\tupdate_available\tinfo\t/updates\t0.9.6\t0.9.5\n");

  // Publishing the running version: the check reports no update, raises nothing and writes no
  // audit row.
  publish("0.9.5", makeZip(entries(script())));
  RunResult same =
      quorix({"update", "check"}, "", {{"QUORIX_RELEASE_URL", url_}, {"TMPDIR", dir_ + "/tmp"}});
  ASSERT_EQ(same.status, 0) << same.err;
  EXPECT_EQ(same.out, "current: 0.9.5, latest: 0.9.5, update available: false\n");
  EXPECT_EQ(text("SELECT COUNT(*) FROM notifications"), "1\n");
  EXPECT_EQ(text("SELECT COUNT(*) FROM audit_log"), "0\n");

  // Applying the current version is a validation error, not a system error, and notifies no one.
  RunResult up = run("apply");
  EXPECT_EQ(up.status, 1);
  EXPECT_EQ(nlohmann::json::parse(up.out)["errors"],
            (nlohmann::json{{"code", "validation_error"},
                            {"key", "already_up_to_date"},
                            {"msg", "already on version 0.9.5"}}));
  EXPECT_EQ(text("SELECT COUNT(*) FROM notifications"), "1\n");
}

// A full install: the binary is replaced by a new file, the old one kept as .bak-<old version>,
// the webapp merged, the migration run and the database backed up.
TEST_F(Update, ApplyInstallsTheReleaseAndRunsItsMigration) {
  start(8462);
  std::string old = slurp(kBinary);
  ino_t before = inode(kBinary);
  ::chown("/quorix/webapp/admin", 1234, 1234);
  ::chmod("/quorix/webapp/admin", 0777);
  publish("0.9.6", makeZip(entries(script())));
  RunResult r = run("apply");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(
      nlohmann::json::parse(r.out)["results"]["update"][0],
      nlohmann::json::parse(R"({"installed_version": "0.9.6", "previous_version": "0.9.5"})"));

  EXPECT_NE(inode(kBinary), before);
  EXPECT_EQ(slurp(kBinary), script());
  // Compared with == inside EXPECT_TRUE, so a failure does not print the binary's bytes.
  EXPECT_TRUE(slurp(kBinary + ".bak-0.9.5") == old) << "the backup is the old binary";
  // Each value is the content (or <dir>), the decimal mode and the owner: 493 is 0755 and 420 is
  // 0644.
  std::map<std::string, std::string> want = {
      {"admin", "<dir> 493 0"},  // 0755, root
      {"admin/index.php", "new index 420 0"},
      {"admin/local.php", "the operator's own 420 0"},
      {"admin/tool.sh", "#!/bin/sh\n 493 0"},
  };
  EXPECT_EQ(fileTree("/quorix/webapp", true), want);
  // The ../../etc/x entry was not extracted.
  EXPECT_FALSE(fs::exists("/etc/x"));
  // The new binary was run once with these arguments.
  EXPECT_EQ(slurp(dir_ + "/migrated"), "db migrate --output=json\n");
  EXPECT_EQ(text("SELECT actor, action, target, detail FROM audit_log"),
            "cli\tupdate.apply\tquorix\t0.9.5 -> 0.9.6\n");
  // Exactly one database dump exists after the install.
  EXPECT_EQ(std::distance(fs::directory_iterator("/quorix/backup/panel/database"),
                          fs::directory_iterator{}),
            1)
      << "the safety backup was made";
  EXPECT_TRUE(fs::is_empty(dir_ + "/tmp"));
}

// Each case publishes a newer release that is refused, and after each one nothing is installed,
// backed up or dumped, and one more update_failed notification holds the error text.
TEST_F(Update, RefusedReleasesChangeNothing) {
  start(8463);
  std::string zip = makeZip(entries(script()));
  std::string changed = zip;
  // Flipping one bit in the middle of the zip breaks its digest, while the checksum file keeps the
  // original zip's bare digest with no file name.
  changed[changed.size() / 2] ^= 1;
  nlohmann::json noBinary = entries(script());
  // Drops the root "quorix" entry, leaving the webapp.
  noBinary.erase(0);
  nlohmann::json noWebapp = nlohmann::json::array({{{"name", "quorix"}, {"data", script()}}});

  struct Case {
    std::string version;
    std::function<void(const std::string& version)> publish;
    std::string msg;  // the start of the message
  } cases[] = {
      {"0.9.10", [&](const std::string& v) { publish(v, changed, secret::hash(zip)); },
       "checksum mismatch: expected " + secret::hash(zip) + ", got " + secret::hash(changed) +
           " — refusing to install"},
      {"0.9.11", [&](const std::string& v) { publish(v, zip, ""); }, "checksum file "},
      {"0.9.12", [&](const std::string& v) { publish(v, makeZip(noBinary)); },
       "release zip has no \"quorix\" binary at its root"},
      {"0.9.13", [&](const std::string& v) { publish(v, makeZip(noWebapp)); },
       "release zip has no \"webapp\" directory at its root"},
      {"0.9.14",
       [&](const std::string& v) {
         // The release requires at least 0.9.7, above the running 0.9.5.
         publish(v, zip, std::nullopt, [](nlohmann::json& r) { r["min_from"] = "0.9.7"; });
       },
       "version 0.9.5 cannot update directly to 0.9.14: update to 0.9.7 (or later) first"},
      {"0.9.15",
       [&](const std::string& v) {
         publish(v, zip, std::nullopt, [&](nlohmann::json& r) {
           // The zip's address is switched to plain http.
           r["file"] = "http://release.test:8463/files/quorix-0.9.15.zip";
         });
       },
       "release address http://release.test:8463/files/quorix-0.9.15.zip is not https"},
      {"0.9.16",
       [&](const std::string& v) {
         publish(v, zip, std::nullopt, [&](nlohmann::json& r) {
           // The checksum URL redirects to an http address, and the download refuses the
           // redirected scheme.
           r["hash"] =
               url_ + "/redirect?to=http://release.test:8463/files/quorix-0.9.16.zip.sha256";
         });
       },
       "downloading checksum: Protocol \"http\" not supported"},
  };
  // Snapshots taken once; every case must leave them unchanged.
  ino_t binary = inode(kBinary);
  auto webapp = fileTree("/quorix/webapp", true);
  int raised = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    c.publish(c.version);
    RunResult r = run("apply");
    EXPECT_EQ(r.status, 1);
    nlohmann::json error = nlohmann::json::parse(r.out)["errors"];
    EXPECT_EQ(error["code"], "system_error");
    EXPECT_EQ(error["key"], "update_apply_failed");
    std::string msg = error["msg"];
    EXPECT_EQ(msg.substr(0, c.msg.size()), c.msg) << msg;

    EXPECT_EQ(inode(kBinary), binary);
    // Only the binary is left: no backup and no .new file beside it.
    EXPECT_EQ(fileTree("/usr/local/bin").size(), 1u) << "no backup, no .new";
    EXPECT_EQ(fileTree("/quorix/webapp", true), webapp);
    EXPECT_TRUE(fs::is_empty(dir_ + "/tmp"));
    EXPECT_FALSE(fs::exists("/quorix/backup/panel/database")) << "no safety dump either";
    EXPECT_EQ(text("SELECT COUNT(*) FROM audit_log"), "0\n");
    // Single quotes are doubled to make an SQL string literal; at += 2 moves past both quotes.
    std::string quoted = msg;
    for (size_t at = 0; (at = quoted.find('\'', at)) != std::string::npos; at += 2)
      quoted.insert(at, 1, '\'');
    EXPECT_EQ(text("SELECT severity, link FROM notifications WHERE type = 'update_failed'"
                   " AND JSON_VALUE(params, '$.error') = '" +
                   quoted + "'"),
              "danger\t/updates\n");
    // The count grows by one per refused case.
    EXPECT_EQ(text("SELECT COUNT(*) FROM notifications WHERE type = 'update_failed'"),
              std::to_string(++raised) + "\n");
  }
  // The release peer logs requests under dir_; the http zip address must never have been
  // requested.
  EXPECT_EQ(slurp(dir_ + "/requests.log").find("/files/quorix-0.9.15.zip"), std::string::npos)
      << "nothing is fetched from an http address";
}

// The migration fails only after the new binary and webapp are in place, so they stay installed
// with the backup, and the error carries the script's output and exit status.
TEST_F(Update, AFailedMigrationOfTheNewBinaryIsReported) {
  start(8464);
  publish("0.9.6", makeZip(entries(script(true))));
  RunResult r = run("apply");
  EXPECT_EQ(r.status, 1);
  nlohmann::json error = nlohmann::json::parse(r.out)["errors"];
  EXPECT_EQ(error["key"], "update_apply_failed");
  EXPECT_EQ(error["msg"],
            "binary and webapp installed, but `quorix db migrate` failed: migration exploded: "
            "exit status 3");
  EXPECT_EQ(slurp(kBinary), script(true));
  EXPECT_TRUE(fs::exists(kBinary + ".bak-0.9.5"));
  EXPECT_EQ(text("SELECT COUNT(*) FROM notifications WHERE type = 'update_failed'"), "1\n");
}

// No server is started: an empty address and an http address are refused for both check and apply
// under update_check_failed, and no notification is raised.
TEST_F(Update, TheReleaseServerMustBeConfiguredWithHttps) {
  struct Case {
    std::string url, msg;
  } cases[] = {
      {"", "no release server is configured: set RELEASE_URL in /quorix/config/quorix.conf"},
      {"http://release.test:8466",
       "the release server address http://release.test:8466 is not https"},
  };
  for (const Case& c : cases) {
    for (const char* action : {"check", "apply"}) {
      RunResult r = quorix({"update", action, "--output=json"}, "",
                           {{"QUORIX_RELEASE_URL", c.url}, {"TMPDIR", dir_ + "/tmp"}});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(nlohmann::json::parse(r.out)["errors"],
                (nlohmann::json{
                    {"code", "system_error"}, {"key", "update_check_failed"}, {"msg", c.msg}}))
          << action;
    }
  }
  EXPECT_EQ(text("SELECT COUNT(*) FROM notifications"), "0\n");
}

// lan answers IPv6 on an address whose SYNs its firewall drops: the check
// still reaches the server over IPv4.
TEST_F(Update, AnUnansweredIPv6AddressFallsBackToIPv4) {
  start(8465);
  publish("0.9.6", makeZip(entries(script())));
  // The process id makes the table name unique to this run.
  const std::string table = "quorix_update_test_" + std::to_string(::getpid());
  // Its destructor runs on every exit, including a failed ASSERT, and removes the table and both
  // addresses again.
  struct Undo {
    std::string table;
    ~Undo() {
      inNode("lan", {"nft", "delete", "table", "inet", table});
      inNode("lan", {"ip", "-6", "addr", "del", "fd99:1::2/64", "dev", "eth0"});
      runProgram({"ip", "-6", "addr", "del", "fd99:1::1/64", "dev", "to-lan"});
    }
  } undo{table};
  // nodad makes the address usable at once, without duplicate address detection.
  ASSERT_EQ(
      runProgram({"ip", "-6", "addr", "add", "fd99:1::1/64", "dev", "to-lan", "nodad"}).status, 0);
  ASSERT_EQ(
      inNode("lan", {"ip", "-6", "addr", "add", "fd99:1::2/64", "dev", "eth0", "nodad"}).status, 0);
  // Counts and drops IPv6 TCP packets to the server's port, so a connection over IPv6 is never
  // answered.
  RunResult nft = inNode("lan", {"nft", "-f", "-"},
                         "table inet " + table +
                             " {\n chain input {\n  type filter hook input priority -10;\n"
                             "  ip6 daddr fd99:1::2 tcp dport 8465 counter drop\n }\n}\n");
  ASSERT_EQ(nft.status, 0) << nft.err;
  std::string hosts = slurp("/etc/hosts");
  // Putting the IPv6 mapping first makes release.test resolve to it ahead of its IPv4 address.
  put("/etc/hosts", "fd99:1::2 release.test\n" + hosts);

  RunResult r = run("check");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.out)["results"]["update"][0]["latest_version"], "0.9.6");
  RunResult counter = inNode("lan", {"nft", "list", "table", "inet", table});
  // A non-zero packet counter proves IPv6 was attempted before the fallback.
  EXPECT_EQ(counter.out.find("counter packets 0 "), std::string::npos)
      << "IPv6 was tried first: " << counter.out;
}

// Through the broker that systemd runs: after `update apply` the same
// service process runs the new executable, keeping its sockets, and systemd
// sees no restart.
TEST_F(Update, TheBrokerUnderSystemdRunsTheNewBinaryWithoutARestart) {
  start(8466);
  // The release's binary is the real build, so the broker can run it.
  publish("0.9.6",
          makeZip(nlohmann::json::array(
              {{{"name", "quorix"}, {"file", std::string(QUORIX_BINARY)}, {"mode", 0755}},
               {{"name", "webapp/admin/index.php"}, {"data", "new index"}, {"mode", 0644}}})));
  // The broker's commands read the release server's address from the file.
  std::ofstream(config::kPath, std::ios::app) << "RELEASE_URL=" << url_ << "\n";
  // Skipped, not failed, where systemd cannot boot in a container.
  SystemdContainer container;
  std::string why = container.boot();
  if (!why.empty()) GTEST_SKIP() << "cannot boot systemd in a container here: " << why;
  RunResult migrated = container.run({"/usr/local/bin/quorix", "db", "migrate"});
  ASSERT_EQ(migrated.status, 0) << migrated.out << migrated.err;
  // Reads one property of the broker unit from systemctl, trimmed.
  auto show = [&](const char* property) {
    return std::string(
        trim(container.run({"systemctl", "show", "-p", property, "--value", "quorix-broker"}).out));
  };
  const std::string socket = container.path("/run/quorix/admin.sock");
  // Waits up to 100 × 50 ms = 5 s for the broker's socket.
  for (int i = 0; i < 100 && !fs::exists(socket); i++) usleep(50000);
  ASSERT_TRUE(fs::exists(socket));
  std::string pid = show("MainPID");
  ASSERT_NE(pid, "0");
  const std::string binary = container.path("/usr/local/bin/quorix");
  ino_t before = inode(binary);

  struct passwd* admin = ::getpwnam("quorix-admin");
  ASSERT_NE(admin, nullptr);
  // The request is sent as quorix-admin's uid and gid.
  std::string reply = askAs(socket, admin->pw_uid, admin->pw_gid,
                            R"({"args": ["update", "apply"], "stdin": "", "ip": "203.0.113.9",
                                "actor": "admin:ops"})");
  // Parsing without exceptions gives a discarded value on bad output, which the is_object check
  // then reports.
  nlohmann::json r = nlohmann::json::parse(reply, nullptr, false);
  ASSERT_TRUE(r.is_object() && r.value("success", false)) << reply;
  EXPECT_EQ(r["results"]["update"][0]["installed_version"], "0.9.6");
  ino_t installed = inode(binary);
  EXPECT_NE(installed, before);

  // The broker re-executes itself once the reply is out.
  auto exe = [&] {
    struct stat st {};
    // MainPID is a pid of the container's own pid namespace.
    return ::stat(container.path("/proc/" + pid + "/exe").c_str(), &st) == 0 ? st.st_ino : ino_t(0);
  };
  // Polls up to 200 × 50 ms = 10 s for the re-exec.
  for (int i = 0; i < 200 && exe() != installed; i++) usleep(50000);
  EXPECT_EQ(exe(), installed) << "the service still runs the old executable";
  // Same main PID, no restarts and still active: systemd saw no restart.
  EXPECT_EQ(show("MainPID"), pid);
  EXPECT_EQ(show("NRestarts"), "0");
  EXPECT_EQ(show("ActiveState"), "active");
  // The re-executed broker still answers requests on the same socket.
  nlohmann::json after = nlohmann::json::parse(
      askAs(socket, admin->pw_uid, admin->pw_gid,
            R"({"args": ["version"], "stdin": "", "ip": "", "actor": "admin:ops"})"),
      nullptr, false);
  EXPECT_TRUE(after.is_object() && after.value("success", false)) << after.dump();
  EXPECT_TRUE(container.stop());
}

}  // namespace
}  // namespace quorix::testing
