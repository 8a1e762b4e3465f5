// Panel logins through the real binary and database: countries from a small
// geolocation fixture, notifications as the administrators receive them, and
// session files in this process's private /quorix.
#include <gtest/gtest.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <future>
#include <thread>

#include "support/geo_ranges.h"
#include "support/rig.h"
#include "support/run.h"

namespace quorix::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Admin-panel session files live here as sess_<session id>; a revoke of an entry recorded with
// panel "admin" unlinks the matching file in this directory.
const std::string kAdminSessions = "/quorix/webapp/admin/sessions";
// Entries recorded with panel "user" map to this directory, as the revoke test shows when it
// removes the portal file for the same id.
const std::string kPortalSessions = "/quorix/webapp/portal/sessions";
// Mixes case, digits, a comma and a hyphen, and is 21 characters long, inside the 16 to 128 range
// that record accepts. The list test relies on matching being case-sensitive.
const std::string kSid = "abcDEF0123456789,-xyz";

// Each test starts from a migrated database with two enabled users, one webhook and a small
// geolocation fixture. That is why every event shows up as two notifications and one webhook
// delivery.
class LoginHistory : public DbTest {
 protected:
  // Returns early when the base fixture skipped or failed, so migrate and the inserts never run
  // without a database.
  void SetUp() override {
    DbTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    migrate();
    // alice and bob each receive one notification per event, so login_new_country and
    // session_revoked counts go up by two per event.
    db().exec(
        "INSERT INTO users (id, username, email, password, state) VALUES"
        " ('u1', 'alice', 'a@x', '-', 'enable'), ('u2', 'bob', 'b@x', '-', 'enable')");
    // The only webhook is enabled and subscribed to both event types, so each event adds exactly
    // one webhook_deliveries row.
    db().exec(
        "INSERT INTO webhooks (id, name, event_types, url, state) VALUES ('w1', 'ops',"
        " '[\"login_new_country\",\"session_revoked\"]', 'https://h/x', 'enable')");
    // XX has a code but no names.
    writeFile("/quorix/data/geoip/country_ipv4.bin",
              v4Range("192.0.2.0", "192.0.2.255", "FR") +
                  v4Range("198.51.100.0", "198.51.100.255", "DE") +
                  v4Range("203.0.113.0", "203.0.113.255", "XX"));
    writeFile("/quorix/data/geoip/country_ipv6.bin", v6Range("2001:db8::", "2001:db8::ffff", "DE"));
    // Names exist for FR and DE only, so an XX login stores its code with a NULL country_name.
    writeFile("/quorix/data/geoip/country_names.json",
              R"({"FR":{"fr":"France","en":"France"},"DE":{"fr":"Allemagne","en":"Germany"}})");
    // The session directories must exist before a revoke can unlink files in them; RevokeFailures
    // later swaps the admin one for a symlink.
    fs::create_directories(kAdminSessions);
    fs::create_directories(kPortalSessions);
  }

  // Parses without exceptions, so output that is not JSON fails the is_object check and prints
  // stdout and stderr. The env map adds variables, such as QUORIX_DB_PORT=1 to make the database
  // unreachable.
  json run(std::vector<std::string> args, const std::map<std::string, std::string>& env = {}) {
    args.insert(args.begin(), "--output=json");
    RunResult r = quorix(args, "", env);
    json j = json::parse(r.out, nullptr, false);
    EXPECT_TRUE(j.is_object()) << r.out << r.err;
    return j;
  }
  // Gives "ok" on success, otherwise the error key, or "?" when the reply has none.
  static std::string key(const json& j) {
    return j.value("success", false) ? "ok" : j["errors"].value("key", "?");
  }
  // Records a login and moves every entry a minute back, so the next one is
  // strictly newer whatever the clock's second.
  std::string record(const std::string& ip, const std::string& user = "carol",
                     const std::string& panel = "admin", const std::string& sid = kSid,
                     const std::string& agent = "Firefox") {
    json j = run({"loginHistory", "record", "--panel=" + panel, "--username=" + user, "--ip=" + ip,
                  "--userAgent=" + agent, "--sessionId=" + sid});
    EXPECT_EQ(key(j), "ok") << j.dump();
    db().exec("UPDATE login_history SET created_at = created_at - INTERVAL 1 MINUTE");
    // Returns an empty id on failure, so a caller's lookup by id matches no row instead of
    // throwing.
    return j.value("success", false) ? j["results"]["loginHistory"][0].value("id", "") : "";
  }
  // Returns two counts on two lines, notifications first. For example, "2\n1\n" means two inbox
  // notifications and one webhook delivery, which is one event.
  std::string events(const std::string& type) {
    return text("SELECT COUNT(*) FROM notifications WHERE type = '" + type +
                "' UNION ALL SELECT COUNT(*) FROM webhook_deliveries WHERE event_type = '" + type +
                "'");
  }
};

TEST_F(LoginHistory, RecordStoresTheSeenAddressItsCountryAndACleanAgent) {
  struct Case {
    std::string ip, agent, want;  // ip, country_code, country_name, user_agent
  } cases[] = {
      {"192.0.2.1", "Firefox", "192.0.2.1\tFR\t{\"fr\":\"France\",\"en\":\"France\"}\tFirefox"},
      // Kept mapped as seen, and located in the IPv4 table.
      {"::ffff:192.0.2.1", "", "::ffff:192.0.2.1\tFR\t{\"fr\":\"France\",\"en\":\"France\"}\tNULL"},
      {"2001:DB8:0:0::0:1", "a\tb\nc",
       "2001:db8::1\tDE\t{\"fr\":\"Allemagne\",\"en\":\"Germany\"}\ta b c"},
      {"203.0.113.9", std::string(300, 'u'), "203.0.113.9\tXX\tNULL\t" + std::string(255, 'u')},
      {"10.0.0.1", "\x01", "10.0.0.1\tNULL\tNULL\t "},
  };
  // Each case is looked up by its own id, because record shifts earlier rows back and all rows
  // stay in the table.
  for (const auto& c : cases) {
    std::string id = record(c.ip, "carol", "admin", kSid, c.agent);
    EXPECT_EQ(text("SELECT ip, country_code, country_name, user_agent FROM login_history"
                   " WHERE id = '" +
                   id + "'"),
              c.want + "\n")
        << c.ip;
  }
  EXPECT_EQ(text("SELECT COUNT(*) FROM audit_log"), "0\n") << "a login is not an admin action";
}

// The reference is the newest located login of the same user on the same panel; unlocated logins
// and logins on other panels or by other users never move it.
TEST_F(LoginHistory, ANewCountryIsJudgedAgainstTheNewestLocatedLogin) {
  struct Step {
    std::string ip, user, panel;
    int notifiedAfter;  // login_new_country notifications in total (two admins each)
  } steps[] = {
      {"192.0.2.1", "carol", "admin", 0},     // first located login: nothing to compare
      {"10.0.0.1", "carol", "admin", 0},      // unlocated: no reference change
      {"198.51.100.7", "carol", "admin", 2},  // FR -> DE
      {"10.0.0.2", "carol", "admin", 2},      // DE stays the reference
      {"2001:db8::5", "carol", "admin", 2},   // DE again
      {"192.0.2.9", "carol", "user", 2},      // first on the other panel
      {"192.0.2.9", "dave", "admin", 2},      // first of another user
      {"203.0.113.1", "carol", "admin", 2},   // a country without names raises nothing
      {"192.0.2.2", "carol", "admin", 4},     // ... but is the newest located: XX -> FR
      {"::ffff:198.51.100.1", "carol", "admin", 6},
  };
  // Counts are cumulative: a step that raises an event adds two, one per admin.
  for (const auto& s : steps) {
    record(s.ip, s.user, s.panel);
    EXPECT_EQ(text("SELECT COUNT(*) FROM notifications WHERE type = 'login_new_country'"),
              std::to_string(s.notifiedAfter) + "\n")
        << s.ip << " " << s.user << " " << s.panel;
  }
  // Rows are grouped by params, whose keys appear in alphabetical order. Each event has two rows,
  // both with severity warning and link /connections.
  EXPECT_EQ(text("SELECT params, COUNT(*), MIN(severity), MIN(link) FROM notifications"
                 " WHERE type = 'login_new_country' GROUP BY params ORDER BY params"),
            "{\"country_en\":\"France\",\"country_fr\":\"France\",\"ip\":\"192.0.2.2\","
            "\"username\":\"carol\"}\t2\twarning\t/connections\n"
            "{\"country_en\":\"Germany\",\"country_fr\":\"Allemagne\",\"ip\":\"198.51.100.7\","
            "\"username\":\"carol\"}\t2\twarning\t/connections\n"
            "{\"country_en\":\"Germany\",\"country_fr\":\"Allemagne\","
            "\"ip\":\"::ffff:198.51.100.1\",\"username\":\"carol\"}\t2\twarning\t/connections\n");
  // Three events, against six notifications: one delivery per event for the single webhook.
  EXPECT_EQ(text("SELECT COUNT(*) FROM webhook_deliveries WHERE event_type = 'login_new_country'"),
            "3\n");
}

// Every case runs with QUORIX_DB_PORT=1, so a matching validation key proves the check ran before
// any database connection.
TEST_F(LoginHistory, BadInputIsRefusedBeforeTheDatabase) {
  struct Case {
    std::vector<std::string> flags;
    std::string want;
  } cases[] = {
      {{"--panel=Admin"}, "invalid_panel"},
      {{"--panel=owner"}, "invalid_panel"},
      {{"--panel=", "--username="}, "invalid_panel"},
      {{"--username="}, "username_required"},
      {{"--username=" + std::string(51, 'n')}, "username_required"},
      {{"--ip="}, "invalid_ip"},
      {{"--ip=192.0.2.256"}, "invalid_ip"},
      {{"--ip=192.0.2.01"}, "invalid_ip"},
      {{"--ip=192.0.2.0/24"}, "invalid_ip"},
      {{"--ip=fe80::1%eth0"}, "invalid_ip"},
      {{"--ip=example.org"}, "invalid_ip"},
      {{"--sessionId="}, "invalid_session_id"},
      {{"--sessionId=" + std::string(15, 's')}, "invalid_session_id"},
      {{"--sessionId=" + std::string(129, 's')}, "invalid_session_id"},
      {{"--sessionId=abcdefgh/ijklmnop"}, "invalid_session_id"},
      {{"--sessionId=abcdefgh.ijklmnop"}, "invalid_session_id"},
      {{"--sessionId=../../../../etc/passwd"}, "invalid_session_id"},
      {{"--sessionId=abcdefghijklmnop\n"}, "invalid_session_id"},
  };
  // A valid baseline. Each case appends a single flag that overrides one of these, because the
  // last occurrence of a flag wins.
  const std::vector<std::string> good = {"--panel=admin", "--username=carol", "--ip=192.0.2.1",
                                         "--sessionId=" + kSid};
  for (const auto& c : cases) {
    std::vector<std::string> args = {"loginHistory", "record"};
    args.insert(args.end(), good.begin(), good.end());
    args.insert(args.end(), c.flags.begin(), c.flags.end());  // the last one wins
    json j = run(args, {{"QUORIX_DB_PORT", "1"}});
    // The first flag of the case labels any failure.
    EXPECT_EQ(key(j), c.want) << c.flags[0];
    EXPECT_EQ(j["errors"].value("code", ""), "validation_error") << c.flags[0];
  }
  // No refused call left a row behind.
  EXPECT_EQ(text("SELECT COUNT(*) FROM login_history"), "0\n");

  // The bounds themselves are accepted.
  record("192.0.2.1", std::string(50, 'n'), "user", std::string(16, 's'));
  record("192.0.2.1", "carol", "admin", std::string(128, 's'));
  // With the line above, this covers usernames of 50 characters and session ids of 16 and 128
  // characters; the cases above refused 51, 15 and 129.
  EXPECT_EQ(text("SELECT COUNT(*) FROM login_history"), "2\n");
}

TEST_F(LoginHistory, ListIsNewestFirstPrunedAndNeverShowsTheSessionId) {
  // Empty agent: it is stored as NULL and listed as "" further down.
  std::string older = record("198.51.100.7", "carol", "admin", kSid, "");
  std::string newer = record("10.0.0.1", "carol", "admin", "other-session-0001");
  record("192.0.2.1", "carol", "user");  // other panel
  record("192.0.2.1", "dave", "admin");  // other user
  // Only the older entry is marked revoked, so the two rows differ in revoked as well as in
  // is_current.
  db().exec("UPDATE login_history SET revoked_at = NOW() WHERE id = ?", {older});
  // 16 days old on another panel and user: every list prunes everything.
  record("192.0.2.1", "erin", "user");
  db().exec(
      "UPDATE login_history SET created_at = NOW() - INTERVAL 16 DAY WHERE username = 'erin'");

  // The current session id equals older's id, so older is the one flagged is_current.
  json j = run(
      {"loginHistory", "list", "--panel=admin", "--username=carol", "--currentSessionId=" + kSid});
  ASSERT_EQ(key(j), "ok") << j.dump();
  const json& rows = j["results"]["loginHistory"];
  // Only carol's admin-panel entries remain: the user-panel row and dave's row are filtered out,
  // and erin's row was pruned.
  ASSERT_EQ(rows.size(), 2u);
  // Newest first: record moved older one minute further back when newer was recorded.
  EXPECT_EQ(rows[0]["id"], newer);
  // An unlocated row lists an empty code and has no country_name key at all.
  EXPECT_EQ(rows[0]["country_code"], "");
  EXPECT_FALSE(rows[0].contains("country_name"));
  EXPECT_EQ(rows[0]["is_current"], false);
  EXPECT_EQ(rows[0]["revoked"], false);
  EXPECT_EQ(rows[0]["user_agent"], "Firefox");
  EXPECT_EQ(rows[1]["id"], older);
  EXPECT_EQ(rows[1]["country_code"], "DE");
  EXPECT_EQ(rows[1]["country_name"], json({{"en", "Germany"}, {"fr", "Allemagne"}}));
  EXPECT_EQ(rows[1]["ip"], "198.51.100.7");
  EXPECT_EQ(rows[1]["is_current"], true);
  EXPECT_EQ(rows[1]["revoked"], true);
  EXPECT_EQ(rows[1]["user_agent"], "");
  // Exactly id, ip, country_code, country_name, user_agent, created_at, is_current and revoked,
  // with no session id field.
  EXPECT_EQ(rows[1].size(), 8u) << rows[1].dump();
  // created_at is written in UTC with a trailing Z.
  EXPECT_EQ(std::string(rows[1]["created_at"]).back(), 'Z');
  // Neither session id appears anywhere in the reply, not even the one passed as current.
  EXPECT_EQ(j.dump().find(kSid), std::string::npos);
  EXPECT_EQ(j.dump().find("other-session"), std::string::npos);
  // The list call for carol also deleted erin's 16-day-old row.
  EXPECT_EQ(text("SELECT COUNT(*) FROM login_history WHERE username = 'erin'"), "0\n");

  // No current session given, or one differing only in case: none is current.
  for (std::string current : {std::string(), std::string("ABCdef0123456789,-XYZ")}) {
    // An empty current id matches nothing, and a case-swapped kSid matches nothing either.
    json none = run({"loginHistory", "list", "--panel=admin", "--username=carol",
                     "--currentSessionId=" + current});
    for (const auto& row : none["results"]["loginHistory"]) EXPECT_EQ(row["is_current"], false);
  }

  // At most 500, the newest.
  db().exec(
      "INSERT INTO login_history (id, panel, username, ip, session_id, created_at)"
      " SELECT CONCAT('bulk-', seq), 'admin', 'frank', '10.0.0.1', 'ssssssssssssssss',"
      " NOW() - INTERVAL seq SECOND FROM seq_1_to_501");
  // frank has 501 rows, and bulk-N is N seconds old, so bulk-1 is the newest and bulk-501 the
  // oldest.
  json many = run({"loginHistory", "list", "--panel=admin", "--username=frank"});
  // Capped at 500: the oldest row, bulk-501, is left out.
  ASSERT_EQ(many["results"]["loginHistory"].size(), 500u);
  EXPECT_EQ(many["results"]["loginHistory"][0]["id"], "bulk-1");
  EXPECT_EQ(many["results"]["loginHistory"][499]["id"], "bulk-500");
  // Without --output=json only a count line is printed.
  EXPECT_EQ(quorix({"loginHistory", "list", "--panel=admin", "--username=carol"}).out,
            "2 login(s)\n");

  // An unreachable database still yields the validation key, so list validates its flags before
  // connecting.
  EXPECT_EQ(key(run({"loginHistory", "list", "--panel=root", "--username=carol"},
                    {{"QUORIX_DB_PORT", "1"}})),
            "invalid_panel");
  EXPECT_EQ(key(run({"loginHistory", "list", "--panel=admin"}, {{"QUORIX_DB_PORT", "1"}})),
            "username_required");
}

TEST_F(LoginHistory, RevokeRemovesTheSessionFileAndTellsOnce) {
  // The same session id on two panels and the same user; only the panel picks the directory.
  std::string admin = record("192.0.2.1", "carol", "admin", kSid);
  std::string portal = record("192.0.2.1", "carol", "user", kSid);
  // No file is written for this id, standing for a session already logged out.
  std::string gone = record("192.0.2.1", "dave", "admin", "already-logged-out");
  writeFile(kAdminSessions + "/sess_" + kSid, "user|s:5:\"carol\";");
  writeFile(kAdminSessions + "/sess_other-session-0001", "keep");
  writeFile(kPortalSessions + "/sess_" + kSid, "portal");

  // The reply carries only the revoked entry's id.
  json first = run({"loginHistory", "revoke", "--id=" + admin});
  ASSERT_EQ(key(first), "ok") << first.dump();
  EXPECT_EQ(first["results"]["loginHistory"], json::array({{{"id", admin}}}));
  EXPECT_FALSE(fs::exists(kAdminSessions + "/sess_" + kSid));
  // Only the file named after the entry's own session id is removed; a file for another id stays.
  EXPECT_TRUE(fs::exists(kAdminSessions + "/sess_other-session-0001"));
  EXPECT_TRUE(fs::exists(kPortalSessions + "/sess_" + kSid)) << "the other panel's session";
  // actor is cli, target the username, detail the panel.
  EXPECT_EQ(text("SELECT actor, action, target, detail FROM audit_log"),
            "cli\tloginHistory.revoke\tcarol\tadmin\n");
  // One session_revoked notification per admin, each naming the revoked user.
  EXPECT_EQ(text("SELECT username, severity, params, link FROM notifications"
                 " WHERE type = 'session_revoked' ORDER BY username"),
            "alice\twarning\t{\"username\":\"carol\"}\t/connections\n"
            "bob\twarning\t{\"username\":\"carol\"}\t/connections\n");

  // Again: still a success, and nothing more is written.
  writeFile(kAdminSessions + "/sess_" + kSid, "a new session under the old id");
  // A second revoke succeeds and removes the re-created file again, but writes no new audit row or
  // event.
  EXPECT_EQ(key(run({"loginHistory", "revoke", "--id=" + admin})), "ok");
  EXPECT_FALSE(fs::exists(kAdminSessions + "/sess_" + kSid));
  EXPECT_EQ(text("SELECT COUNT(*) FROM audit_log"), "1\n");
  EXPECT_EQ(events("session_revoked"), "2\n1\n");

  // The portal entry's file goes, which shows the user panel maps to the portal directory.
  EXPECT_EQ(key(run({"loginHistory", "revoke", "--id=" + portal})), "ok");
  EXPECT_FALSE(fs::exists(kPortalSessions + "/sess_" + kSid));
  // The panel's own log-out removed the file first.
  EXPECT_EQ(key(run({"loginHistory", "revoke", "--id=" + gone})), "ok");
  // All three entries are marked revoked, including dave's, whose file never existed.
  EXPECT_EQ(text("SELECT COUNT(*) FROM login_history WHERE revoked_at IS NULL"), "0\n");
  EXPECT_EQ(text("SELECT target, detail FROM audit_log ORDER BY id"),
            "carol\tadmin\ncarol\tuser\ndave\tadmin\n");
}

TEST_F(LoginHistory, ParallelRevokesAuditAndNotifyOnce) {
  std::string id = record("192.0.2.1");
  writeFile(kAdminSessions + "/sess_" + kSid, "x");
  // A double click, made certain: the entry's row is held here until every
  // revoke has read it and waits to write it, so they all saw it live.
  std::vector<std::future<std::string>> runs;
  {
    // Holds the row lock via FOR UPDATE until commit, so every revoke blocks on its UPDATE after
    // having read the row as live.
    store::Transaction hold(db());
    db().query("SELECT id FROM login_history WHERE id = ? FOR UPDATE", {id});
    // Six concurrent CLI runs; each lambda captures id by reference, and id outlives the futures.
    for (int i = 0; i < 6; i++)
      runs.push_back(std::async(std::launch::async, [&] {
        return key(run({"loginHistory", "revoke", "--id=" + id}));
      }));
    // Polls up to 600 times at 50 ms, about 30 seconds, until all six UPDATEs are waiting; after
    // that the lock is released regardless.
    for (int waited = 0; waited < 600; waited++) {
      if (text("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = '" + dbName() +
               "' AND INFO LIKE 'UPDATE login_history%'") == "6\n")
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Committing releases the lock; exactly one revoke may then count as the one that audits and
    // notifies.
    hold.commit();
  }
  // Every run reports success, yet only one audit row and one event follow.
  for (auto& r : runs) EXPECT_EQ(r.get(), "ok");
  EXPECT_FALSE(fs::exists(kAdminSessions + "/sess_" + kSid));
  EXPECT_EQ(text("SELECT COUNT(*) FROM audit_log WHERE action = 'loginHistory.revoke'"), "1\n");
  EXPECT_EQ(events("session_revoked"), "2\n1\n") << "one event: two inboxes, one webhook";
}

TEST_F(LoginHistory, RevokeNeverReachesOutsideTheSessionDirectory) {
  // Stored ids that fail the pattern (written behind the program's back):
  // joined to the directory they would name the victims.
  writeFile("/quorix/webapp/admin/victim", "v");
  // A second victim, one directory higher, for ids that climb one more level.
  writeFile("/quorix/webapp/victim", "v");
  // These directories let the joined paths resolve. For example, sessions/sess_x/../../victim
  // leads to /quorix/webapp/admin/victim, and sessions/sess_/../../../victim leads to
  // /quorix/webapp/victim.
  fs::create_directories(kAdminSessions + "/sess_x");
  fs::create_directories(kAdminSessions + "/sess_");
  const char* ids[] = {"x/../../victim", "/../../../victim", "x/../../../victim", "shortbutvalid",
                       ""};
  for (const char* sid : ids) {
    // Inserted directly, bypassing record's validation, so the ids reach revoke unchecked.
    db().exec(
        "INSERT INTO login_history (id, panel, username, ip, session_id) VALUES"
        " (?, 'admin', 'carol', '192.0.2.1', ?)",
        {std::string("bad-") + sid, std::string(sid)});
    json j = run({"loginHistory", "revoke", std::string("--id=bad-") + sid});
    EXPECT_EQ(key(j), "invalid_session_id") << sid;
    // The id check fails at revoke time, not on input, so the code is unknown_error while the key
    // names the session id.
    EXPECT_EQ(j["errors"].value("code", ""), "unknown_error") << sid;
    EXPECT_EQ(j["errors"].value("msg", ""), "this entry cannot be revoked") << sid;
  }
  // Neither target of a climbing path was touched, nor the sess_x directory.
  EXPECT_TRUE(fs::exists("/quorix/webapp/admin/victim"));
  EXPECT_TRUE(fs::exists("/quorix/webapp/victim"));
  EXPECT_TRUE(fs::exists(kAdminSessions + "/sess_x"));
  // No bad entry was marked revoked, audited or notified.
  EXPECT_EQ(text("SELECT COUNT(*) FROM login_history WHERE revoked_at IS NOT NULL"), "0\n");
  EXPECT_EQ(text("SELECT COUNT(*) FROM audit_log"), "0\n");
  EXPECT_EQ(text("SELECT COUNT(*) FROM notifications"), "0\n");
}

TEST_F(LoginHistory, RevokeFailures) {
  std::string id = record("192.0.2.1");
  struct Case {
    std::vector<std::string> args;
    std::string code, key;
  } cases[] = {
      {{"--id="}, "validation_error", "id_required"},
      {{"--id=no-such-entry"}, "not_found", "login_history_not_found"},
  };
  // Each case reports its first argument on failure.
  for (const auto& c : cases) {
    std::vector<std::string> args = {"loginHistory", "revoke"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    json j = run(args);
    EXPECT_EQ(j["errors"].value("code", ""), c.code) << c.args[0];
    EXPECT_EQ(key(j), c.key) << c.args[0];
  }

  // A session "file" that cannot be unlinked keeps the entry live.
  fs::create_directories(kAdminSessions + "/sess_" + kSid);
  // Unlinking a directory fails, so the revoke reports system_error and leaves the entry
  // unrevoked.
  json j = run({"loginHistory", "revoke", "--id=" + id});
  EXPECT_EQ(j["errors"].value("code", ""), "system_error");
  EXPECT_EQ(key(j), "session_file_removal_failed");
  EXPECT_EQ(j.dump().find(kSid), std::string::npos) << "the id is the session's credential";
  // Removes the empty directory so the next step can place a real file.
  fs::remove(kAdminSessions + "/sess_" + kSid);

  // The file is gone but the entry cannot be marked: the failure is told and
  // nothing is journaled; a later revoke finishes the job.
  writeFile(kAdminSessions + "/sess_" + kSid, "x");
  // Makes every UPDATE on login_history fail, so the file is unlinked but the entry cannot be
  // marked.
  db().exec(
      "CREATE TRIGGER no_revoke BEFORE UPDATE ON login_history FOR EACH ROW"
      " SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'read only'");
  j = run({"loginHistory", "revoke", "--id=" + id});
  EXPECT_EQ(j["errors"].value("code", ""), "db_error");
  EXPECT_EQ(key(j), "update_failed");
  // The file removal already happened even though the update failed.
  EXPECT_FALSE(fs::exists(kAdminSessions + "/sess_" + kSid));
  // Dropped again, so the symlink case below meets a writable table.
  db().exec("DROP TRIGGER no_revoke");

  // A session directory swapped for a link is not followed.
  fs::remove_all(kAdminSessions);
  fs::create_directories("/quorix/elsewhere");
  writeFile("/quorix/elsewhere/sess_" + kSid, "x");
  // The admin sessions path is now a symlink to a directory that holds a matching file.
  fs::create_directory_symlink("/quorix/elsewhere", kAdminSessions);
  // The link is not followed, so removal fails and the file behind it stays.
  EXPECT_EQ(key(run({"loginHistory", "revoke", "--id=" + id})), "session_file_removal_failed");
  EXPECT_TRUE(fs::exists("/quorix/elsewhere/sess_" + kSid));

  // Across all three failures no entry was marked revoked and nothing was audited.
  EXPECT_EQ(text("SELECT COUNT(*) FROM login_history WHERE revoked_at IS NOT NULL"), "0\n");
  EXPECT_EQ(text("SELECT COUNT(*) FROM audit_log"), "0\n");
}

TEST_F(LoginHistory, DeleteRemovesTheEntryOnly) {
  std::string id = record("192.0.2.1");
  writeFile(kAdminSessions + "/sess_" + kSid, "x");
  // Deleting drops only the row; the session file is not touched.
  EXPECT_EQ(quorix({"loginHistory", "delete", "--id=" + id}).out, "entry deleted\n");
  EXPECT_TRUE(fs::exists(kAdminSessions + "/sess_" + kSid)) << "the session stays live";
  EXPECT_EQ(text("SELECT COUNT(*) FROM login_history"), "0\n");
  // A second delete of the same id finds nothing.
  EXPECT_EQ(key(run({"loginHistory", "delete", "--id=" + id})), "login_history_not_found");
  // An empty id is refused before connecting, since the database port is unreachable.
  EXPECT_EQ(key(run({"loginHistory", "delete", "--id="}, {{"QUORIX_DB_PORT", "1"}})),
            "id_required");
  // Delete writes no audit row.
  EXPECT_EQ(text("SELECT COUNT(*) FROM audit_log"), "0\n");
}

}  // namespace
}  // namespace quorix::testing
