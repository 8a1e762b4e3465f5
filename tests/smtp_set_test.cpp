// Replacing the SMTP relay: checks, the password kept, cleared or sealed.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/secret/seal.h"
#include "support/rig.h"
#include "support/run.h"

namespace quorix::testing {
namespace {

using nlohmann::json;

// The base relay: host, port, username and sender, with no --encryption and no password flag. The
// first test reads starttls back, so it expects the command to store starttls when --encryption is
// left out.
const std::vector<std::string> kRelay = {"smtp",
                                         "set",
                                         "--host=relay.test",
                                         "--port=2525",
                                         "--username=relay-user",
                                         "--fromAddress=panel@example.net"};

class SmtpSet : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    // A skipped or fatally failed base setup leaves no database to migrate, so the schema step is
    // passed over.
    if (IsSkipped() || HasFatalFailure()) return;
    migrate();
  }
  // Adds the extra flags to args (kRelay unless given) and puts --output=json first. It then runs
  // the command with input on stdin and keeps the result in last_, so callers can check the output
  // and status afterwards. It answers "ok" on success, else the error's "key: msg", with "?" for a
  // missing field.
  std::string set(std::vector<std::string> extra, const std::string& input = "",
                  std::vector<std::string> args = kRelay) {
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.begin(), "--output=json");
    last_ = quorix(args, input);
    // The parse is done with exceptions turned off, so output that is not JSON does not throw at
    // this point.
    json j = json::parse(last_.out, nullptr, false);
    if (j.value("success", false)) return "ok";
    return j["errors"].value("key", "?") + ": " + j["errors"].value("msg", "?");
  }
  // kRelay with one of its flags changed.
  static std::vector<std::string> with(const std::string& flag) {
    std::vector<std::string> args = kRelay;
    // The flag name keeps its '=', so "--host=other.test" gives "--host=", and "--hostname=..."
    // could never match it.
    std::string name = flag.substr(0, flag.find('=') + 1);
    bool replaced = false;
    // rfind(name, 0) == 0 is a prefix test. A flag that kRelay lacks, such as "--encryption=tls",
    // matches nothing and is appended instead.
    for (std::string& a : args)
      if (a.rfind(name, 0) == 0) a = flag, replaced = true;
    if (!replaced) args.push_back(flag);
    return args;
  }
  // text() ends each row with a newline, so this answers "NULL\n" for a SQL NULL and "<sealed
  // text>\n" otherwise.
  std::string stored() { return text("SELECT IFNULL(password, 'NULL') FROM smtp_settings"); }
  std::string password() {
    std::string s = stored();
    // A NULL or missing row is handed back as it is, so callers compare against "NULL\n".
    if (s == "NULL\n" || s.empty()) return s;
    // Drops text()'s trailing newline before the sealed value is checked and opened.
    s.pop_back();
    EXPECT_TRUE(secret::isSealed(s)) << s;
    // Unseals under the same "smtp.password" name, so it answers the clear password that was
    // given.
    return secret::unseal("smtp.password", s);
  }
  RunResult last_;
};

TEST_F(SmtpSet, ReplacesTheRelayAndKeepsClearsOrSealsThePassword) {
  // The newline that ends the stdin line is not part of the password: password() reads back
  // "relay-pass".
  EXPECT_EQ(set({"--password-stdin"}, "relay-pass\n"), "ok") << last_.out;
  EXPECT_EQ(text("SELECT host, port, encryption, username, from_address FROM smtp_settings"),
            "relay.test\t2525\tstarttls\trelay-user\tpanel@example.net\n");
  EXPECT_EQ(password(), "relay-pass");
  // A single audit row, with the host as target and the encryption as detail.
  EXPECT_EQ(text("SELECT action, target, detail FROM audit_log"),
            "smtp.set\trelay.test\tstarttls\n");
  // Neither the clear password nor any text containing it may appear in `smtp get` output.
  EXPECT_EQ(quorix({"smtp", "get"}).out.find("relay-pass"), std::string::npos);

  // Without a password flag the stored one is kept as it is, while the
  // relay stays the same server.
  std::string sealed = stored();
  // Only the username changes, while host, port and encryption stay the same, so the sealed text
  // must stay identical byte for byte.
  EXPECT_EQ(set({}, "", with("--username=other-user")), "ok");
  EXPECT_EQ(stored(), sealed);
  // The default of true makes a missing password_cleared field fail this check.
  EXPECT_EQ(json::parse(last_.out)["results"]["smtp"][0].value("password_cleared", true), false);

  // One stored in clear by an earlier release is sealed when kept.
  db().exec("UPDATE smtp_settings SET password = 'old-clear'");
  // The same relay again with no password flag re-stores the kept clear value sealed, and
  // password() checks isSealed.
  EXPECT_EQ(set({}), "ok");
  EXPECT_EQ(password(), "old-clear");

  // Pointed at another server without a new password, the relay loses the
  // stored one: it was given for the old server.
  for (const char* change : {"--host=other.test", "--port=465", "--encryption=tls"}) {
    // Each round first stores a password, so the clearing seen below comes from this one change
    // alone.
    ASSERT_EQ(set({"--password-stdin"}, "relay-pass\n"), "ok");
    EXPECT_EQ(set({}, "", with(change)), "ok") << change;
    EXPECT_EQ(stored(), "NULL\n") << change;
    EXPECT_EQ(json::parse(last_.out)["results"]["smtp"][0].value("password_cleared", false), true)
        << change << last_.out;
    // Going back to kRelay finds no password stored, so the plain message carries no note about a
    // removal.
    EXPECT_EQ(quorix(kRelay).out, "SMTP relay saved\n") << "nothing left to remove";
  }
  ASSERT_EQ(set({"--password-stdin"}, "relay-pass\n"), "ok");
  // Without --output=json, the plain message tells the user why the password went and how to give
  // it again.
  EXPECT_EQ(quorix(with("--host=other.test")).out,
            "SMTP relay saved; the stored password was removed because the server changed (give "
            "it again with --password-stdin)\n");
  EXPECT_EQ(stored(), "NULL\n");
  ASSERT_EQ(set({"--password-stdin"}, "relay-pass\n"), "ok");
  // A new host together with a new password keeps the new one, and password_cleared stays false.
  EXPECT_EQ(set({"--password-stdin"}, "new-pass\n", with("--host=other.test")), "ok");
  EXPECT_EQ(password(), "new-pass") << "a new password for the new server";
  EXPECT_EQ(json::parse(last_.out)["results"]["smtp"][0].value("password_cleared", true), false);

  // When both flags are given, clearing wins and the stdin line is ignored.
  EXPECT_EQ(set({"--password-stdin", "--clear-password"}, "ignored\n"), "ok");
  EXPECT_EQ(stored(), "NULL\n") << "--clear-password wins";
  // "x" is stored first, so the NULL that follows shows the empty line cleared a password rather
  // than changing nothing.
  EXPECT_EQ(set({"--password-stdin"}, "x\n"), "ok");
  EXPECT_EQ(set({"--password-stdin"}, "\n"), "ok");
  EXPECT_EQ(stored(), "NULL\n") << "an empty line is no password";

  // The column holds 500 characters: 500 two-byte ones fit, 501 do not.
  std::string wide;
  for (int i = 0; i < 500; i++) wide += "\u00e9";
  EXPECT_EQ(set({"--password-stdin"}, wide + "\n"), "ok");
  EXPECT_EQ(password(), wide);
  // A snapshot of the row and of the audit count, taken before the refused call.
  std::string before = text("SELECT * FROM smtp_settings") + text("SELECT COUNT(*) FROM audit_log");
  // A host change goes with the too-long password, yet the refusal must not clear the stored
  // password either.
  EXPECT_EQ(set({"--password-stdin", "--host=other.test"}, std::string(501, 'p') + "\n"),
            "invalid_password: the password is too long (500 characters at most)");
  EXPECT_EQ(text("SELECT * FROM smtp_settings") + text("SELECT COUNT(*) FROM audit_log"), before);
  // The refused password must not be echoed back in the output.
  EXPECT_EQ(last_.out.find("ppppp"), std::string::npos);
}

TEST_F(SmtpSet, BadInputIsRefusedAndChangesNothing) {
  // A password is stored first, so refusals are also checked against a row that holds one.
  ASSERT_EQ(set({"--password-stdin"}, "relay-pass\n"), "ok");
  // There is no --host here, so each case gives its own, and the username and password flags are
  // left out unless a case adds them.
  const std::vector<std::string> bare = {"smtp", "set", "--fromAddress=panel@example.net"};
  const std::string host = "invalid_host: --host must be a host name or an address";
  const std::string port = "invalid_port: --port must be between 1 and 65535";
  const std::string from = "invalid_from_address: invalid e-mail address";
  const std::string label(63, 'a');
  const std::string h253 = label + "." + label + "." + label + "." + std::string(61, 'a');
  struct Case {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"--host=a:b"}, host},
      {{"--host=a_b"}, host},
      {{"--host=-a"}, host},
      {{"--host=" + h253 + "a"}, host},
      {{"--host=r.test", "--port=0"}, port},
      {{"--host=r.test", "--port=65536"}, port},
      {{"--host=r.test", "--encryption=STARTTLS"},
       "invalid_encryption: --encryption must be \"none\", \"starttls\" or \"tls\""},
      {{"--host=r.test", "--fromAddress=Ops <a@b.c>"}, from},
      {{"--host=r.test", "--fromAddress= a@b.c"}, from},
      {{"--host=r.test", "--fromAddress=a@b.c, d@e.f"}, from},
      {{"--host=r.test", "--fromAddress=a@b.c (x)"}, from},
      {{"--host=r.test", "--username=" + std::string(256, 'u')},
       "invalid_username: --username is too long"},
      // A login in the clear, whether a password is stored, given or none.
      {{"--host=r.test", "--username=alerts", "--encryption=none"},
       "invalid_encryption: a login over an unencrypted connection is refused"},
      {{"--host=r.test", "--username=alerts", "--encryption=none", "--clear-password"},
       "invalid_encryption: a login over an unencrypted connection is refused"},
  };
  std::string before = text("SELECT * FROM smtp_settings") + text("SELECT * FROM audit_log");
  for (const Case& c : cases) {
    // Every case leaves the password input empty. args[0] labels a failure.
    EXPECT_EQ(set(c.args, "", bare), c.want) << c.args[0];
    // A refusal exits with status 1.
    EXPECT_EQ(last_.status, 1);
  }
  // No refused case may touch the relay row or add an audit entry.
  EXPECT_EQ(text("SELECT * FROM smtp_settings") + text("SELECT * FROM audit_log"), before);
  EXPECT_EQ(set({"--host=" + h253}, "", bare), "ok") << "253 characters fit";
  // --clear-password drops the password stored at the start, and no --username means there is no
  // login, so no encryption is needed.
  EXPECT_EQ(set({"--host=10.99.1.2", "--encryption=none", "--clear-password"}, "", bare), "ok")
      << "no login: fine in the clear";
  // Fields left out of `smtp set` are not kept from the old row: the username becomes NULL here.
  EXPECT_EQ(text("SELECT IFNULL(username, 'NULL'), IFNULL(password, 'NULL') FROM smtp_settings"),
            "NULL\tNULL\n");
}

}  // namespace
}  // namespace quorix::testing
