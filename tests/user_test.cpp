// Administrators and the two password checks, against a real database.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>

#include "session/session.h"
#include "support/rig.h"
#include "support/run.h"

namespace quorix::testing {
namespace {

using nlohmann::json;

// Fixture on a migrated database; SetUp returns early if the base setup skipped or failed the
// test.
class Users : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    migrate();
  }
  // Parsing without exceptions turns non-JSON output into a discarded value instead of throwing.
  json run(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), "--output=json");
    RunResult r = quorix(args, input);
    return json::parse(r.out, nullptr, false);
  }
  std::string key(const json& j) {
    // "ok" on success, otherwise the error key, or "?" when it has none.
    return j.value("success", false) ? "ok" : j["errors"].value("key", "?");
  }
  // Returns the generated password the create command reports.
  std::string create(const std::string& name) {
    json j = run({"user", "create", "--username=" + name, "--email=" + name + "@x"});
    EXPECT_EQ(key(j), "ok") << j.dump();
    return j["results"]["user"][0].value("password", "");
  }
};

TEST_F(Users, CreateListAndRefusals) {
  std::string pw = create("alice");
  // Generated passwords are 23 to 27 alphanumeric characters.
  EXPECT_GE(pw.size(), 23u);
  EXPECT_LE(pw.size(), 27u);
  EXPECT_EQ(pw.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"),
            std::string::npos);
  std::string stored = text("SELECT password FROM users");
  // Stored as a bcrypt hash at cost 10, never as the plain password.
  EXPECT_EQ(stored.substr(0, 7), "$2b$10$");
  EXPECT_EQ(stored.find(pw), std::string::npos);
  // A duplicate is refused by email, and by username regardless of letter case.
  EXPECT_EQ(key(run({"user", "create", "--username=bob", "--email=alice@x"})),
            "user_already_exists");
  EXPECT_EQ(key(run({"user", "create", "--username=ALICE", "--email=other@x"})),
            "user_already_exists");
  EXPECT_EQ(key(run({"user", "create", "--email=a@b"})), "username_required");
  EXPECT_EQ(key(run({"user", "create", "--username=carl"})), "email_required");
  json list = run({"user", "list"});
  ASSERT_EQ(list["results"]["user"].size(), 1u);
  json row = list["results"]["user"][0];
  EXPECT_FALSE(row.contains("password"));
  EXPECT_EQ(row["totp_enabled"], false);
  // Only the one successful create is audited; refused creates leave no row.
  EXPECT_EQ(text("SELECT action, target FROM audit_log"), "user.create\talice\n");
}

// Free text is stored as given; a root terminal reading the lists in text
// mode sees its control characters escaped, and one line per item.
TEST_F(Users, ControlCharactersReachNoTerminal) {
  // Holds ESC, CR, a tab, LF and BEL.
  const std::string hostile = "eve\x1b[2K\rroot\tadmin\nFAKE\a";
  create(hostile);
  ASSERT_EQ(key(run({"apiToken", "create", "--name=" + hostile, "--scope=device.list"})), "ok");
  EXPECT_EQ(text("SELECT username FROM users"), hostile + "\n");
  // In text mode ESC, CR, LF and BEL become \x escapes while the tab stays raw; the column
  // separator follows.
  const std::string shown = "eve\\x1b[2K\\x0droot\tadmin\\x0aFAKE\\x07";
  RunResult users = quorix({"user", "list"});
  EXPECT_EQ(users.out.substr(0, shown.size() + 1), shown + "\t") << users.out;
  // The escaped LF keeps the user to one output line.
  EXPECT_EQ(std::count(users.out.begin(), users.out.end(), '\n'), 1) << users.out;
  EXPECT_EQ(users.out.find('\x1b'), std::string::npos) << users.out;
  RunResult tokens = quorix({"apiToken", "list"});
  EXPECT_EQ(tokens.out.substr(0, shown.size() + 1), shown + "\t");
  EXPECT_EQ(std::count(tokens.out.begin(), tokens.out.end(), '\n'), 1) << tokens.out;
  // An error quoting the input is escaped as well.
  RunResult dup = quorix({"user", "create", "--username=" + hostile, "--email=x@y"});
  EXPECT_EQ(dup.err.find('\x1b'), std::string::npos) << dup.err;
  // JSON keeps the value whole.
  EXPECT_EQ(run({"user", "list"})["results"]["user"][0]["username"], hostile);
}

// Deletion is refused when it would leave no enabled user, even when the row being deleted is
// itself disabled.
TEST_F(Users, TheLastAdministratorStays) {
  create("alice");
  create("bob");
  db().exec("UPDATE users SET state = 'disable' WHERE username = 'bob'");
  EXPECT_EQ(key(run({"user", "delete", "--username=alice"})), "last_admin");
  db().exec("UPDATE users SET state = 'disable'");
  EXPECT_EQ(key(run({"user", "delete", "--username=bob"})), "last_admin")
      << "even a disabled row cannot go when no one else can log in";
  EXPECT_EQ(key(run({"user", "delete", "--username=nobody"})), "user_not_found");
  db().exec("UPDATE users SET state = 'enable'");
  // Two deletes at once: one of them must find itself deleting the last.
  for (int round = 0; round < 3; round++) {
    auto a = std::async(std::launch::async, [] {
      return quorix({"user", "delete", "--username=alice"});
    });
    auto b = std::async(std::launch::async, [] {
      return quorix({"user", "delete", "--username=bob"});
    });
    // The comma operator waits for both results, in order.
    a.get(), b.get();
    EXPECT_EQ(text("SELECT COUNT(*) FROM users WHERE state = 'enable'"), "1\n");
    db().exec("DELETE FROM users");
    create("alice");
    create("bob");
  }
}

TEST_F(Users, ResetAndVerify) {
  create("admin");
  // With no --username the reset goes to the only existing user, admin, as the verifications below
  // show.
  json reset = run({"user", "resetPassword"});
  ASSERT_EQ(key(reset), "ok");
  std::string pw = reset["results"]["user"][0]["password"];
  EXPECT_EQ(key(run({"user", "resetPassword", "--username=ghost"})), "user_not_found");
  struct Case {
    std::string user, input, want;
  } cases[] = {
      {"admin", "  " + pw + "  \n", "ok"},         {"admin", pw + "\r\n", "ok"},
      {"admin", "wrong\n", "invalid_credentials"}, {"ghost", pw + "\n", "invalid_credentials"},
      {"admin", "   \n", "password_required"},     {"", pw, "username_required"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(key(run({"user", "verify", "--username=" + c.user}, c.input)), c.want) << c.input;
  db().exec("UPDATE users SET state = 'disable'");
  // A disabled user fails with the right password, giving the same key as a wrong one.
  EXPECT_EQ(key(run({"user", "verify", "--username=admin"}, pw)), "invalid_credentials");
  // Exactly two successes and three failures are audited, all with the same detail.
  EXPECT_EQ(text("SELECT action, detail FROM audit_log WHERE action LIKE 'login.%' ORDER BY id"),
            "login.success\tadmin\nlogin.success\tadmin\nlogin.failure\tadmin password\n"
            "login.failure\tadmin password\nlogin.failure\tadmin password\n");
}

// Portal accounts get a bcrypt hash copied from a freshly created user, so pw_ is a known
// plaintext for carol.
class Portal : public Users {
 protected:
  void SetUp() override {
    Users::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The password "right-one" hashed at cost 10.
    json made = run({"user", "create", "--username=tmp", "--email=tmp@x"});
    pw_ = made["results"]["user"][0]["password"];
    db().exec(
        "INSERT INTO accounts (id, username, email, password)"
        " SELECT 'a1', 'carol', 'carol@x', password FROM users WHERE username = 'tmp'");
  }
  std::string login(const std::string& password) {
    return key(run({"portal", "login", "--account=carol"}, password + "\n"));
  }
  // Failure count and whether a lock is set, tab-separated.
  std::string counter() {
    return text("SELECT login_failures, login_locked_until IS NOT NULL FROM accounts");
  }
  std::string pw_;
};

TEST_F(Portal, FiveWrongPasswordsLockTheAccount) {
  for (int i = 0; i < 5; i++) EXPECT_EQ(login("wrong"), "invalid_credentials");
  // The fifth failure sets the lock and puts the counter back to 0.
  EXPECT_EQ(counter(), "0\t1\n");
  EXPECT_EQ(login(pw_), "too_many_attempts");
  // Moving the lock's end into the past lets the next login go through.
  db().exec("UPDATE accounts SET login_locked_until = NOW() - INTERVAL 1 SECOND");
  json ok = run({"portal", "login", "--account=carol"}, pw_);
  ASSERT_EQ(key(ok), "ok") << ok.dump();
  EXPECT_EQ(counter(), "0\t0\n");
  EXPECT_EQ(session::verify(ok["results"]["account"][0]["session_token"].get<std::string>()),
            "carol");
  // Four failures and then a success: the success clears the count, so the later failure leaves 1.
  for (int i = 0; i < 4; i++) login("wrong");
  EXPECT_EQ(login(pw_), "ok");
  EXPECT_EQ(login("wrong"), "invalid_credentials");
  EXPECT_EQ(counter(), "1\t0\n");
  EXPECT_EQ(key(run({"portal", "login", "--account=carol"}, "")), "credentials_required");
  // An unknown account gets the same key as a wrong password and leaves carol's counter unchanged.
  EXPECT_EQ(key(run({"portal", "login", "--account=nobody"}, pw_)), "invalid_credentials");
  db().exec("UPDATE accounts SET state = 'disable'");
  EXPECT_EQ(login(pw_), "invalid_credentials");
  // A disabled account's attempt is refused and still counted, taking the counter to 2.
  EXPECT_EQ(counter(), "2\t0\n") << "a disabled account's attempt counts";
}

// Failures are counted before the password check, so of ten parallel wrong tries only five reach
// the check and the rest are refused as locked.
TEST_F(Portal, ParallelWrongPasswordsAreCountedBeforeTheyAreChecked) {
  std::vector<std::future<RunResult>> tries;
  for (int i = 0; i < 10; i++)
    tries.push_back(std::async(std::launch::async, [] {
      return quorix({"portal", "login", "--account=carol"}, "wrong\n");
    }));
  for (auto& t : tries) EXPECT_EQ(t.get().status, 1);
  EXPECT_EQ(text("SELECT detail, COUNT(*) FROM audit_log WHERE action = 'login.failure'"
                 " GROUP BY detail ORDER BY detail"),
            "account locked\t5\naccount password\t5\n");
}

}  // namespace
}  // namespace quorix::testing
