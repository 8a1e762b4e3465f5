// The customer space's commands through the real binary and a real
// database, for what leaves the live network alone: the account check, the
// refusals, the listings and the password (the rest runs through the broker
// in portal_live_test.cpp).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <set>

#include "core/base64.h"
#include "core/file.h"

#include "support/rig.h"
#include "support/run.h"

namespace quorix::testing {
namespace {

using nlohmann::json;

// No database listens here: a command that answers anything but
// "connection_failed" decided before opening one.
const std::map<std::string, std::string> kNoDatabase = {{"QUORIX_DB_HOST", "127.0.0.1"},
                                                        {"QUORIX_DB_PORT", "1"}};

class PortalCommands : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    // A skip or failure in the base fixture ends setup here, so no migration or inserts run
    // against a database that is absent or half-prepared.
    if (IsSkipped() || HasFatalFailure()) return;
    migrate();
    // The binary started by quorix() inherits this variable; ConfigOfAnOwnDeviceCarriesItsKey
    // expects it back as the host of the config's Endpoint line.
    setenv("QUORIX_WG_ENDPOINT", "vpn.example.net", 1);
    // Package 'p' allows 3 devices with caps of 1000 down and 500 up; later tests lean on these
    // numbers (the device limit, the capped rates, "duo: 1/3").
    db().exec(
        "INSERT INTO packages (id, name, max_devices, down_kbps, up_kbps, quota_mb) VALUES"
        " ('p', 'duo', 3, 1000, 500, 0)");
    // Three accounts covering the sign-in cases: alice is enabled with package 'p', bob is enabled
    // with no package, and carol is disabled, which the tests expect to be refused as if she did
    // not exist.
    db().exec(
        "INSERT INTO accounts (id, username, email, password, state, package_id) VALUES"
        " ('a1', 'alice', 'a@x', '-', 'enable', 'p'), ('a2', 'bob', 'b@x', '-', 'enable', NULL),"
        " ('a3', 'carol', 'c@x', '-', 'disable', NULL)");
  }
  // A device written straight to the table: nothing of it is live.
  void addDevice(const std::string& id, const std::string& account, const std::string& name,
                 int host, const std::string& extra = "") {
    // Builds a distinct 44-character key per id. For "d1" it is 41 'k's, then "d1", then "=". The
    // private key keeps that length but starts with "priv", which DevicesLists… searches for to
    // prove no private key leaks.
    std::string key = std::string(43 - id.size(), 'k') + id + "=";
    db().exec(
        "INSERT INTO devices (id, account_id, name, address, address6, public_key, private_key,"
        " preshared_key) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        {id, account, name, "10.8.0." + std::to_string(host), "fd42:42:42::" + std::to_string(host),
         key, "priv" + key.substr(4), key});
    // extra is spliced in as raw SET text, such as "state = 'disable', disabled_by = 'admin'", so
    // callers must pass valid SQL.
    if (!extra.empty()) db().exec("UPDATE devices SET " + extra + " WHERE id = ?", {id});
  }
  // Runs the binary in JSON mode. Parsing with exceptions off turns unparsable output into a
  // discarded value instead of a throw; the EXPECT then prints stdout and stderr for diagnosis.
  json run(std::vector<std::string> args, const std::map<std::string, std::string>& env = {}) {
    args.insert(args.begin(), "--output=json");
    RunResult r = quorix(args, "", env);
    json j = json::parse(r.out, nullptr, false);
    EXPECT_TRUE(j.is_object()) << r.out << r.err;
    return j;
  }
  // "ok", or the failure as "code/key".
  static std::string outcome(const json& j) {
    // The missing-flag default of false sends any reply without "success": true to the failure
    // branch, giving "code/key", for example "unauthorized/account_not_found".
    if (j.value("success", false)) return "ok";
    return j["errors"].value("code", "?") + "/" + j["errors"].value("key", "?");
  }
  // A snapshot of every device row, with NULL disabled_by shown as empty; comparing it before and
  // after proves that refused commands wrote nothing.
  std::string deviceRows() {
    return text(
        "SELECT id, name, state, IFNULL(disabled_by, ''), account_id FROM devices ORDER BY id");
  }
};

// Nine commands times three accounts (empty, unknown, disabled) gives 27 runs. Each must fail with
// the same code, key and message, so a disabled account cannot be told apart from a missing one.
TEST_F(PortalCommands, EveryCommandRefusesAnAccountThatCannotSignIn) {
  addDevice("d1", "a1", "x", 2);
  const std::string before = deviceRows();
  const std::vector<std::vector<std::string>> commands = {
      {"portal", "devices"},
      {"portal", "deviceCreate", "--name=new"},
      {"portal", "deviceDelete", "--name=x"},
      {"portal", "deviceRename", "--name=x", "--to=y"},
      {"portal", "deviceState", "--name=x", "--state=disable"},
      {"portal", "deviceConfig", "--name=x"},
      {"portal", "deviceQr", "--name=x"},
      {"portal", "package"},
      {"portal", "passwordReset"},
  };
  // An empty owner is an administrator's to the device operations: the
  // check alone keeps "--account=" from reaching every device.
  for (const std::string account : {"", "nobody", "carol"}) {
    // args is copied per iteration, so each run carries exactly one --account instead of piling up
    // across the loop.
    for (auto args : commands) {
      args.push_back("--account=" + account);
      json j = run(args);
      EXPECT_EQ(outcome(j), "unauthorized/account_not_found") << args[1] << " " << account;
      EXPECT_EQ(j["errors"].value("msg", ""), "no account with that username");
    }
  }
  // Without --account at all, and in text mode, the same refusal exits with status 1 and one
  // "Error: …" line on stderr.
  RunResult bare = quorix({"portal", "deviceDelete", "--name=x"});
  EXPECT_EQ(bare.status, 1);
  EXPECT_EQ(bare.err, "Error: no account with that username\n");
  // After all the refusals, the rows are unchanged, carol's password is still the inserted '-'
  // (passwordReset did not run), and nothing was audited.
  EXPECT_EQ(deviceRows(), before);
  EXPECT_EQ(text("SELECT password FROM accounts WHERE username = 'carol'"), "-\n");
  EXPECT_EQ(text("SELECT COUNT(*) FROM audit_log"), "0\n");
}

// Only the exact lowercase words are accepted: case variants, an empty value, a trailing space and
// "on" are all refused. kNoDatabase proves this check runs before any connection is opened.
TEST_F(PortalCommands, StateIsCheckedBeforeTheDatabase) {
  for (const std::string state : {"Enable", "DISABLE", "", "enable ", "on"}) {
    json j = run({"portal", "deviceState", "--account=alice", "--name=x", "--state=" + state},
                 kNoDatabase);
    EXPECT_EQ(outcome(j), "validation_error/invalid_state") << state;
    EXPECT_EQ(j["errors"].value("msg", ""), "--state must be \"enable\" or \"disable\"");
  }
  // A valid state gets past validation and only then fails on the unreachable port; this shows the
  // validation_error above was not a connection artefact.
  EXPECT_EQ(outcome(run({"portal", "deviceState", "--account=alice", "--name=x", "--state=enable"},
                        kNoDatabase)),
            "db_error/connection_failed");
}

TEST_F(PortalCommands, RefusalsChangeNothing) {
  // Alice ends up with three devices, her package's limit: d2 is admin-locked; d3 has a 1 MB quota
  // against 1,500,000 received bytes, so it is over its own quota; d4 belongs to bob.
  addDevice("d1", "a1", "mine", 2);
  addDevice("d2", "a1", "locked", 3, "state = 'disable', disabled_by = 'admin'");
  addDevice("d3", "a1", "spent", 4, "state = 'disable', disabled_by = 'quota', quota_mb = 1");
  addDevice("d4", "a2", "bobs", 5);
  db().exec(
      "INSERT INTO device_traffic (device_id, bucket, rx, tx) VALUES ('d3', NOW(), 1500000, 0)");
  const std::string before = deviceRows();
  const std::string notFound = "not_found/device_not_found";
  // The cases show several rules. Another account's device answers not_found, the same as a
  // missing one. Names are matched without regard to case and must be unique across accounts
  // ("BOBS" clashes with bob's "bobs"). Names with a dot, empty names and 51-character names are
  // invalid. A fourth device exceeds max_devices 3.
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"deviceDelete", "--name=bobs"}, notFound},
      {{"deviceRename", "--name=bobs", "--to=z"}, notFound},
      {{"deviceState", "--name=bobs", "--state=disable"}, notFound},
      {{"deviceConfig", "--name=bobs"}, notFound},
      {{"deviceQr", "--name=bobs"}, notFound},
      {{"deviceRename", "--name=mine", "--to=BOBS"}, "conflict/device_already_exists"},
      {{"deviceRename", "--name=mine", "--to=a.b"}, "validation_error/invalid_name"},
      {{"deviceCreate", "--name=a.b"}, "validation_error/invalid_name"},
      {{"deviceCreate", "--name="}, "validation_error/invalid_name"},
      {{"deviceCreate", "--name=" + std::string(51, 'x')}, "validation_error/invalid_name"},
      {{"deviceCreate", "--name=fourth"}, "permission_denied/package_devices_limit_reached"},
      {{"deviceState", "--name=LOCKED", "--state=enable"},
       "permission_denied/device_locked_by_admin"},
      {{"deviceState", "--name=spent", "--state=enable"}, "permission_denied/device_quota_reached"},
  };
  // Each case gets "portal" in front and alice's account at the end, so only the middle arguments
  // differ.
  for (const auto& c : cases) {
    std::vector<std::string> args = {"portal"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("--account=alice");
    EXPECT_EQ(outcome(run(args)), c.want) << c.args[0] << " " << c.args[1];
  }
  EXPECT_EQ(deviceRows(), before);
  EXPECT_EQ(text("SELECT COUNT(*) FROM audit_log"), "0\n");
}

// Three devices, two of them alice's. "ALICE" in upper case must still find her rows, and bob's d2
// must not appear.
TEST_F(PortalCommands, DevicesListsTheOwnWithTheCapsInForceAndNoSecret) {
  addDevice("d1", "a1", "mine", 2, "down_kbps = 200, last_seen_at = '2025-03-01 14:05:09'");
  addDevice("d2", "a2", "bobs", 3, "down_kbps = 300");
  addDevice("d3", "a1", "off", 4, "state = 'disable', disabled_by = 'account', up_kbps = 9000");
  // The session may name the account in another case than it is stored.
  json j = run({"portal", "devices", "--account=ALICE"});
  ASSERT_EQ(outcome(j), "ok");
  const json& rows = j["results"]["devices"];
  ASSERT_EQ(rows.size(), 2u) << j.dump();
  // The exact set of 13 fields: no private or preshared key and no package column. An extra or
  // missing field fails the set comparison.
  const std::set<std::string> keys = {"id",        "address",    "address6",     "disabled_by",
                                      "down_kbps", "up_kbps",    "last_seen_at", "latest_handshake",
                                      "name",      "public_key", "rx_bytes",     "tx_bytes",
                                      "state"};
  for (const auto& row : rows) {
    std::set<std::string> got;
    for (const auto& [k, v] : row.items()) got.insert(k);
    EXPECT_EQ(got, keys);
    // These devices were only written to the table, so the live counters read zero.
    EXPECT_EQ(row["latest_handshake"], 0) << "not a live peer";
    EXPECT_EQ(row["rx_bytes"], 0);
    EXPECT_EQ(row["tx_bytes"], 0);
  }
  EXPECT_EQ(rows[0]["name"], "mine");
  // The rate in force is the lower of the device's and the package's cap. d1: min(200, 1000) = 200
  // down, and no own up cap, so the package's 500. d3 asks for 9000 up but gets 500.
  EXPECT_EQ(rows[0]["down_kbps"], 200) << "the device's own cap narrows the package's";
  EXPECT_EQ(rows[0]["up_kbps"], 500) << "the package's cap";
  EXPECT_EQ(rows[0]["last_seen_at"], "2025-03-01 14:05:09");
  EXPECT_EQ(rows[0]["address6"], "fd42:42:42::2");
  EXPECT_EQ(rows[1]["name"], "off");
  EXPECT_EQ(rows[1]["up_kbps"], 500) << "never above the package's";
  EXPECT_EQ(rows[1]["disabled_by"], "account");
  EXPECT_EQ(rows[1]["state"], "disable");
  // The raw output is searched because a field outside the checked keys could still carry the
  // "priv"-prefixed private key or the package name.
  RunResult all = quorix({"--output=json", "portal", "devices", "--account=alice"});
  EXPECT_EQ(all.out.find("priv"), std::string::npos) << "no private key";
  EXPECT_EQ(all.out.find("\"duo\""), std::string::npos) << "no package";
  // Text mode gives one line per device: name, IPv4 address and state, separated by tabs.
  EXPECT_EQ(quorix({"portal", "devices", "--account=alice"}).out,
            "mine\t10.8.0.2\tenable\noff\t10.8.0.4\tdisable\n");
  EXPECT_EQ(run({"portal", "devices", "--account=bob"})["results"]["devices"].size(), 1u);
}

TEST_F(PortalCommands, PackageWithThisMonthsUsage) {
  addDevice("d1", "a1", "mine", 2);
  db().exec(
      "INSERT INTO account_usage (account_id, month, bytes) VALUES"
      " ('a1', DATE_FORMAT(CURDATE(), '%Y-%m-01'), 1234),"
      " ('a1', DATE_FORMAT(CURDATE() - INTERVAL 1 MONTH, '%Y-%m-01'), 999)");
  // Only the current month's row (1234) counts toward used_bytes; last month's 999 is ignored. The
  // account name is again matched without regard to case.
  json j = run({"portal", "package", "--account=Alice"});
  ASSERT_EQ(outcome(j), "ok");
  EXPECT_EQ(j["results"]["package"],
            json::parse(R"([{"devices":1,"down_kbps":1000,"max_devices":3,"name":"duo",)"
                        R"("quota_mb":0,"up_kbps":500,"used_bytes":1234}])"));
  EXPECT_EQ(quorix({"portal", "package", "--account=alice"}).out, "duo: 1/3 device(s)\n");
  // An account with no package gets success with an empty array, and "no package" in text mode.
  json none = run({"portal", "package", "--account=bob"});
  ASSERT_EQ(outcome(none), "ok");
  EXPECT_EQ(none["results"]["package"], json::array());
  EXPECT_EQ(quorix({"portal", "package", "--account=bob"}).out, "no package\n");
}

TEST_F(PortalCommands, PasswordResetHandsOutAPasswordThatSignsIn) {
  // The new password is only in the JSON reply; the login command reads it from stdin, so a
  // successful login proves the stored hash matches.
  json j = run({"portal", "passwordReset", "--account=ALICE"});
  ASSERT_EQ(outcome(j), "ok");
  const json& row = j["results"]["account"][0];
  EXPECT_EQ(row["username"], "alice");
  std::string password = row["password"];
  RunResult login = quorix({"portal", "login", "--account=alice"}, password + "\n");
  EXPECT_EQ(login.status, 0) << login.err;
  // A second reset prints no password in text mode, and it invalidates the first, so the old
  // password must now fail.
  RunResult again = quorix({"portal", "passwordReset", "--account=alice"});
  EXPECT_EQ(again.out, "password reset\n") << "the password only in the envelope";
  EXPECT_NE(quorix({"portal", "login", "--account=alice"}, password + "\n").status, 0);
  // Both resets are audited under the stored lowercase name, even though the first was called as
  // "ALICE".
  EXPECT_EQ(text("SELECT action, target FROM audit_log WHERE action LIKE 'account.%'"),
            "account.passwordReset\talice\naccount.passwordReset\talice\n");
}

TEST_F(PortalCommands, ConfigOfAnOwnDeviceCarriesItsKey) {
  addDevice("d1", "a1", "mine", 2);
  json j = run({"portal", "deviceConfig", "--account=ALICE", "--name=MINE"});
  ASSERT_EQ(outcome(j), "ok");
  std::string config = j["results"]["device_config"][0]["config"];
  // text() ends its output with a newline, which pop_back removes before the key is searched for
  // inside the config.
  std::string key = text("SELECT private_key FROM devices WHERE id = 'd1'");
  key.pop_back();
  EXPECT_NE(config.find("PrivateKey = " + key + "\n"), std::string::npos) << config;
  EXPECT_NE(config.find("Endpoint = vpn.example.net:51820"), std::string::npos) << config;
  // Handing out a config, which carries the private key, is itself audited.
  EXPECT_EQ(text("SELECT action, target FROM audit_log"), "device.config\tmine\n");
}

// What a phone scans off the customer's page is exactly the configuration
// the page offers for download, read back with a real reader.
TEST_F(PortalCommands, TheQrCodeOfAnOwnDeviceReadsBackAsItsConfig) {
  // zbarimg is an outside tool; without it the test is skipped rather than failed.
  if (access("/usr/bin/zbarimg", X_OK) != 0)
    GTEST_SKIP() << "zbarimg (zbar-tools) is not installed";
  addDevice("d1", "a1", "mine", 2);
  json config = run({"portal", "deviceConfig", "--account=alice", "--name=mine"});
  ASSERT_EQ(outcome(config), "ok");
  json qr = run({"portal", "deviceQr", "--account=ALICE", "--name=MINE"});
  ASSERT_EQ(outcome(qr), "ok") << qr.dump();
  // A failed decode is an empty result, which is caught by the ASSERT before it is dereferenced.
  auto png = base64Decode(qr["results"]["device_qr"][0]["png"].get<std::string>());
  ASSERT_TRUE(png);
  // The pid in the name keeps concurrent test processes from sharing one file.
  const std::string file = "/tmp/quorix-portal-qr-" + std::to_string(getpid()) + ".png";
  writeFile(file, *png);
  RunResult read = runProgram({"/usr/bin/zbarimg", "--raw", "-q", file});
  unlink(file.c_str());
  ASSERT_EQ(read.status, 0) << read.err;
  // zbarimg --raw prints the decoded text followed by a newline, so it must equal the config
  // exactly.
  EXPECT_EQ(read.out, config["results"]["device_config"][0]["config"].get<std::string>() + "\n");
  // deviceQr is audited as device.config too: one row for the config call, one for the QR call.
  EXPECT_EQ(text("SELECT action, target FROM audit_log"),
            "device.config\tmine\ndevice.config\tmine\n");
}

}  // namespace
}  // namespace quorix::testing
