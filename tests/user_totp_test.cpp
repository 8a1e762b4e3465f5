// The second factor of administrators, through the real binary and database.
// Codes are computed here from the secret and the clock, so each case first
// makes sure the current 30-second step will not end while it runs.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <future>
#include <map>
#include <thread>

#include "core/secret/seal.h"
#include "core/totp/totp.h"
#include "support/rig.h"
#include "support/run.h"

namespace quorix::testing {
namespace {

using nlohmann::json;

class TotpSignIn : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    migrate();
    for (const char* name : {"alice", "bob"})
      ASSERT_EQ(key(run({"user", "create", std::string("--username=") + name,
                         std::string("--email=") + name + "@x"})),
                "ok");
    secret_ = totp::generateSecret();
  }
  json run(std::vector<std::string> args, const std::string& input = "",
           const std::map<std::string, std::string>& env = {}) {
    args.insert(args.begin(), "--output=json");
    return json::parse(quorix(args, input, env).out, nullptr, false);
  }
  static std::string key(const json& j) {
    return j.value("success", false) ? "ok" : j["errors"].value("key", "?");
  }
  static std::string msg(const json& j) { return j["errors"].value("msg", ""); }

  // The current step, once at least 10 seconds of it remain: long enough
  // for any case here, whatever the machine's load.
  static std::int64_t step() {
    std::time_t now = std::time(nullptr);
    if (now % 30 > 20) {
      std::this_thread::sleep_for(std::chrono::seconds(31 - now % 30));
      now = std::time(nullptr);
    }
    return now / 30;
  }
  std::string code(std::int64_t step) const {
    return *totp::code(secret_, static_cast<std::uint64_t>(step));
  }
  // Six digits that match none of the steps accepted around `t`.
  std::string wrong(std::int64_t t) const {
    std::string c = code(t + 3);
    while (c == code(t - 1) || c == code(t) || c == code(t + 1))
      c = std::to_string((std::stoi(c) + 1) % 1000000), c.insert(0, 6 - c.size(), '0');
    return c;
  }
  json enable(std::int64_t t, const std::string& user = "alice") {
    return run({"user", "totpEnable", "--username=" + user}, secret_ + "\n" + code(t) + "\n");
  }
  std::string verify(const std::string& c, const std::string& user = "alice") {
    return key(run({"user", "totpVerify", "--username=" + user}, c + "\n"));
  }
  std::string disable(const std::string& c) {
    return key(run({"user", "totpDisable", "--username=alice"}, c + "\n"));
  }
  // failures, locked, last step
  std::string brake() {
    return text(
        "SELECT totp_failures, totp_locked_until IS NOT NULL, totp_last_step FROM users"
        " WHERE username = 'alice'");
  }
  std::string stored() { return text("SELECT totp FROM users WHERE username = 'alice'"); }

  std::string secret_;
};

TEST_F(TotpSignIn, GenerateEnableLogInAndDisable) {
  json made = run({"user", "totpGenerate", "--username=ghost"});
  ASSERT_EQ(key(made), "ok") << "any name gets a secret: nothing is looked up";
  std::string generated = made["results"]["user"][0]["secret"];
  EXPECT_EQ(totp::decodeSecret(generated)->size(), 20u);
  EXPECT_EQ(made["results"]["user"][0]["otpauth_url"],
            totp::provisioningUri(generated, "ghost", "quorix"));
  EXPECT_EQ(text("SELECT COUNT(*) FROM audit_log"), "2\n") << "two user.create rows only";

  const std::int64_t t = step();
  json on = enable(t);
  ASSERT_EQ(key(on), "ok") << on.dump();
  EXPECT_EQ(on["results"]["user"], json::array());
  EXPECT_EQ(on.dump().find(secret_), std::string::npos);
  // Stored sealed, never in clear, and listed only as a flag.
  EXPECT_EQ(stored().rfind("sealed:v1:", 0), 0u) << stored();
  EXPECT_EQ(stored().find(secret_), std::string::npos);
  EXPECT_EQ(run({"user", "list"})["results"]["user"][0]["totp_enabled"], true);
  EXPECT_EQ(brake(), "0\t0\t0\n");

  json again = run({"user", "totpEnable", "--username=alice"},
                   generated + "\n" + *totp::code(generated, t) + "\n");
  EXPECT_EQ(key(again), "totp_already_enabled") << "even with a right code for the new secret";
  EXPECT_EQ(msg(again), "two-factor authentication is already enabled: disable it first");

  // The code that confirmed the secret still logs in once; after that a
  // step only counts when it is newer than the last accepted one.
  struct Case {
    std::string code, want;
  } cases[] = {{code(t), "ok"},
               {code(t), "invalid_code"},      // replayed
               {code(t - 1), "invalid_code"},  // older than the accepted one
               {wrong(t), "invalid_code"},
               {code(t + 3), "invalid_code"},
               {" " + code(t + 1) + " ", "ok"}};
  for (const Case& c : cases) EXPECT_EQ(verify(c.code), c.want) << c.code;
  EXPECT_EQ(brake(), "0\t0\t" + std::to_string(t + 1) + "\n") << "the accepted code cleared";
  EXPECT_EQ(msg(run({"user", "totpVerify", "--username=alice"}, code(t) + "\n")), "invalid code");

  // A wrong code counts and leaves the factor on; no valid step is left in
  // this window, so the last one is made acceptable again.
  EXPECT_EQ(disable(wrong(t)), "invalid_code");
  EXPECT_EQ(run({"user", "list"})["results"]["user"][0]["totp_enabled"], true);
  EXPECT_EQ(brake(), "2\t0\t" + std::to_string(t + 1) + "\n");
  db().exec("UPDATE users SET totp_last_step = 0");
  json off = run({"user", "totpDisable", "--username=alice"}, code(t + 1));
  ASSERT_EQ(key(off), "ok") << off.dump();
  EXPECT_EQ(text("SELECT totp IS NULL, totp_failures, totp_last_step FROM users"
                 " WHERE username = 'alice'"),
            "1\t0\t0\n");
  EXPECT_EQ(verify(code(t + 1)), "invalid_code") << "no second factor: nothing to accept";

  EXPECT_EQ(text("SELECT action, target, detail FROM audit_log WHERE action <> 'user.create'"
                 " ORDER BY id"),
            "user.totpEnable\talice\t\n"
            "login.success\talice\tadmin with second factor\n"
            "login.failure\talice\tadmin second factor\n"
            "login.failure\talice\tadmin second factor\n"
            "login.failure\talice\tadmin second factor\n"
            "login.failure\talice\tadmin second factor\n"
            "login.success\talice\tadmin with second factor\n"
            "login.failure\talice\tadmin second factor\n"
            "user.totpDisable\talice\t\n"
            "login.failure\talice\tadmin second factor\n");
  EXPECT_EQ(
      text("SELECT COUNT(*) FROM audit_log WHERE CONCAT(target, detail) LIKE '%" + secret_ + "%'"),
      "0\n");
  EXPECT_EQ(text("SELECT username, type, severity, params, link FROM notifications"
                 " ORDER BY username"),
            "alice\ttotp_disabled\twarning\t{\"username\":\"alice\"}\t/admins\n"
            "bob\ttotp_disabled\twarning\t{\"username\":\"alice\"}\t/admins\n");
}

// Refused before anything is read or counted: with the database out of
// reach the answer is still the input's fault.
TEST_F(TotpSignIn, MalformedInputIsRefusedFirst) {
  const std::int64_t t = step();
  ASSERT_EQ(key(enable(t)), "ok");
  const std::map<std::string, std::string> noDb{{"QUORIX_DB_PORT", "1"}};
  struct Case {
    std::vector<std::string> args;
    std::string input, key, msg;
  } cases[] = {
      {{"totpVerify", "--username=alice"},
       "12345\n",
       "invalid_code",
       "the code (stdin) must be 6 digits"},
      {{"totpVerify", "--username=alice"},
       "1234567\n",
       "invalid_code",
       "the code (stdin) must be 6 digits"},
      {{"totpVerify", "--username=alice"},
       "12a456\n",
       "invalid_code",
       "the code (stdin) must be 6 digits"},
      {{"totpVerify", "--username=alice"}, "", "invalid_code", "the code (stdin) must be 6 digits"},
      {{"totpDisable", "--username=alice"},
       "12 456\n",
       "invalid_code",
       "the code (stdin) must be 6 digits"},
      {{"totpVerify"}, code(t) + "\n", "username_required", "--username is required"},
      {{"totpDisable"}, code(t) + "\n", "username_required", "--username is required"},
      {{"totpGenerate"}, "", "username_required", "--username is required"},
      {{"totpEnable", "--username=bob"},
       "\n" + code(t) + "\n",
       "secret_required",
       "--username is required and the secret must be given on stdin (line 1)"},
      {{"totpEnable"},
       secret_ + "\n" + code(t) + "\n",
       "secret_required",
       "--username is required and the secret must be given on stdin (line 1)"},
      {{"totpEnable", "--username=bob"},
       secret_ + "\n12345\n",
       "invalid_code",
       "the code (stdin line 2) must be 6 digits"},
      // No code matches a secret that does not decode.
      {{"totpEnable", "--username=bob"},
       secret_ + "====\n" + code(t) + "\n",
       "invalid_code",
       "the code does not match this secret"},
      {{"totpEnable", "--username=bob"},
       "1" + secret_.substr(1) + "\n" + code(t) + "\n",
       "invalid_code",
       "the code does not match this secret"},
      {{"totpEnable", "--username=bob"},
       secret_ + "\n" + code(t + 3) + "\n",
       "invalid_code",
       "the code does not match this secret"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"user"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    json j = run(args, c.input, noDb);
    EXPECT_EQ(key(j), c.key) << c.args[0] << " " << c.input;
    EXPECT_EQ(msg(j), c.msg) << c.args[0] << " " << c.input;
  }
  EXPECT_EQ(key(run({"user", "totpVerify", "--username=alice"}, code(t), noDb)),
            "connection_failed")
      << "a well-formed code goes to the database";
  EXPECT_EQ(brake(), "0\t0\t0\n");
  EXPECT_EQ(text("SELECT COUNT(*) FROM users WHERE totp IS NOT NULL"), "1\n");
  EXPECT_EQ(text("SELECT action FROM audit_log WHERE action <> 'user.create'"),
            "user.totpEnable\n");

  json ghost = run({"user", "totpEnable", "--username=ghost"}, secret_ + "\n" + code(t) + "\n");
  EXPECT_EQ(key(ghost), "user_not_found");
  EXPECT_EQ(msg(ghost), "no user found with username \"ghost\"");
  // As an app shows it: lower case in groups of four.
  std::string typed;
  for (size_t i = 0; i < secret_.size(); i++)
    typed += (i % 4 == 0 && i ? " " : "") + std::string(1, std::tolower(secret_[i]));
  ASSERT_EQ(key(run({"user", "totpEnable", "--username=bob"}, typed + "\n" + code(t) + "\n")),
            "ok");
  EXPECT_EQ(verify(code(t - 1), "bob"), "ok");
}

TEST_F(TotpSignIn, FiveWrongCodesLockTheCheck) {
  const std::int64_t t = step();
  ASSERT_EQ(key(enable(t)), "ok");
  for (int i = 0; i < 4; i++) EXPECT_EQ(verify(wrong(t)), "invalid_code");
  EXPECT_EQ(brake(), "4\t0\t0\n");
  EXPECT_EQ(disable(wrong(t)), "invalid_code") << "a wrong code to switch off counts too";
  EXPECT_EQ(brake(), "0\t1\t0\n");
  json locked = run({"user", "totpVerify", "--username=alice"}, code(t) + "\n");
  EXPECT_EQ(key(locked), "too_many_attempts");
  EXPECT_EQ(msg(locked), "too many wrong codes, try again later");
  EXPECT_EQ(disable(code(t)), "too_many_attempts");
  EXPECT_EQ(brake(), "0\t1\t0\n") << "a locked attempt is neither checked nor counted";
  EXPECT_EQ(verify(code(t), "bob"), "invalid_code") << "bob has no second factor";
  EXPECT_EQ(verify(code(t), "ghost"), "invalid_code");
  db().exec("UPDATE users SET totp_locked_until = NOW() - INTERVAL 1 SECOND");
  EXPECT_EQ(verify(code(t)), "ok");
  EXPECT_EQ(brake(), "0\t0\t" + std::to_string(t) + "\n");
  db().exec("UPDATE users SET state = 'disable' WHERE username = 'alice'");
  EXPECT_EQ(verify(code(t + 1)), "invalid_code") << "a disabled administrator";
  EXPECT_EQ(brake(), "0\t0\t" + std::to_string(t) + "\n") << "and nothing counted";
}

// A secret stored in clear by an earlier release still logs in, and is
// sealed once it has; one sealed under another key fails without a word of
// the secret.
TEST_F(TotpSignIn, ClearSecretsOfEarlierReleases) {
  const std::int64_t t = step();
  db().exec("UPDATE users SET totp = ? WHERE username = 'alice'", {secret_});
  EXPECT_EQ(verify(code(t)), "ok");
  EXPECT_EQ(stored().rfind("sealed:v1:", 0), 0u) << stored();
  EXPECT_EQ(verify(code(t + 1)), "ok") << "and opens again";
  std::remove(secret::kSealKeyPath);
  json j = run({"user", "totpVerify", "--username=alice"}, code(t + 1) + "\n");
  EXPECT_EQ(key(j), "unseal_failed");
  EXPECT_EQ(j.dump().find(secret_), std::string::npos);
}

std::map<std::string, int> tally(std::vector<std::future<RunResult>>& runs) {
  std::map<std::string, int> seen;
  for (auto& r : runs) {
    json j = json::parse(r.get().out, nullptr, false);
    seen[j.value("success", false) ? "ok" : j["errors"].value("msg", "?")]++;
  }
  return seen;
}

std::vector<std::future<RunResult>> inParallel(int n, const std::string& code) {
  std::vector<std::future<RunResult>> runs;
  for (int i = 0; i < n; i++)
    runs.push_back(std::async(std::launch::async, [code] {
      return quorix({"--output=json", "user", "totpVerify", "--username=alice"}, code + "\n");
    }));
  return runs;
}

// Parallel attempts are settled one after another: only five wrong codes are
// ever checked, and one valid code logs in once.
TEST_F(TotpSignIn, ParallelAttempts) {
  const std::int64_t t = step();
  ASSERT_EQ(key(enable(t)), "ok");
  auto wrongs = inParallel(20, wrong(t));
  EXPECT_EQ(tally(wrongs),
            (std::map<std::string, int>{{"invalid code", 5},
                                        {"too many wrong codes, try again later", 15}}));
  db().exec("UPDATE users SET totp_locked_until = NULL");
  // The copies that lose are replays: they count, and the fifth of them
  // locks the check for the rest.
  auto copies = inParallel(10, code(t));
  EXPECT_EQ(tally(copies),
            (std::map<std::string, int>{
                {"ok", 1}, {"invalid code", 5}, {"too many wrong codes, try again later", 4}}));
  EXPECT_EQ(brake(), "0\t1\t" + std::to_string(t) + "\n");
}

}  // namespace
}  // namespace quorix::testing
