// API tokens and `api exec`, against a real database and the real binary.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/config.h"
#include "support/rig.h"
#include "support/run.h"

namespace quorix::testing {
namespace {

using nlohmann::json;

// Runs the quorix binary against a migrated database and reads every answer as JSON.
class Api : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    migrate();
  }
  // The exit status is written only when a pointer is given.
  json run(std::vector<std::string> args, const std::string& input = "", int* status = nullptr) {
    args.insert(args.begin(), "--output=json");
    RunResult r = quorix(args, input);
    if (status) *status = r.status;
    return json::parse(r.out, nullptr, false);
  }
  // Gives "ok" for a successful envelope, otherwise the error key, or "?" when errors carries
  // none.
  static std::string key(const json& j) {
    return j.value("success", false) ? "ok" : j["errors"].value("key", "?");
  }
  std::string token(const std::string& name, const std::string& scope) {
    json j = run({"apiToken", "create", "--name=" + name, "--scope=" + scope});
    EXPECT_EQ(key(j), "ok") << j.dump();
    // The plain token is read from the create reply, or is empty if the reply has none.
    return j["results"]["api_token"][0].value("token", "");
  }
  json exec(json request, int* status = nullptr) {
    // The request reaches api exec on standard input.
    return run({"api", "exec"}, request.dump(), status);
  }
};

// Entries are split on commas and trimmed, and blank ones are dropped. So " , " leaves nothing
// (scope_required), and the first case is stored without its blank. A command needs an action or
// *: a bare device, *.* and an action the command lacks are each invalid_scope.
TEST_F(Api, Scopes) {
  struct Case {
    std::string scope, want, stored;
  } cases[] = {
      {"device.list, ,account.create", "ok", "device.list,account.create"},
      {"device.*", "ok", "device.*"},
      {"device.list,device", "invalid_scope", ""},
      {"*.*", "invalid_scope", ""},
      {"device.reboot", "invalid_scope", ""},
      {" , ", "scope_required", ""},
  };
  // Each case gets its own name, t0 to t5, so no case fails on a duplicate name. t0 is reused
  // below to get api_token_already_exists.
  int i = 0;
  for (const auto& c : cases) {
    std::string name = "t" + std::to_string(i++);
    json j = run({"apiToken", "create", "--name=" + name, "--scope=" + c.scope});
    EXPECT_EQ(key(j), c.want) << c.scope;
    if (c.want == "ok") {
      EXPECT_EQ(text("SELECT scope FROM api_tokens WHERE name = '" + name + "'"), c.stored + "\n");
    }
  }
  // The message quotes the first entry that was refused.
  EXPECT_EQ(run({"apiToken", "create", "--name=x", "--scope=device.list,device"})["errors"]["msg"],
            "unknown scope entry \"device\"");
  EXPECT_EQ(key(run({"apiToken", "create", "--name=t0", "--scope=device.list"})),
            "api_token_already_exists");
  EXPECT_EQ(
      key(run({"apiToken", "create", "--name=n", "--scope=device.list", "--expires-in-days=-1"})),
      "invalid_expires_in_days");
  json scopes = run({"apiToken", "scopes"})["results"]["api_scopes"];
  // Eight commands can be scoped, listed from access to wireguard.
  ASSERT_EQ(scopes.size(), 8u);
  EXPECT_EQ(scopes[0]["command"], "access");
  EXPECT_EQ(scopes[7]["command"], "wireguard");
  json list = run({"apiToken", "list"})["results"]["api_tokens"];
  // The list gives the stored scope back as an array and shows neither the token nor its hash.
  EXPECT_EQ(list[0]["scope"], json({"device.list", "account.create"}));
  EXPECT_FALSE(list[0].contains("token"));
  EXPECT_FALSE(list[0].contains("token_hash"));
  EXPECT_EQ(key(run({"apiToken", "delete", "--name=ghost"})), "api_token_not_found");
  EXPECT_EQ(key(run({"apiToken", "delete", "--name=t0"})), "ok");
  EXPECT_EQ(text("SELECT action, target FROM audit_log WHERE action = 'apiToken.delete'"),
            "apiToken.delete\tt0\n");
  // The expiry must fit a DATETIME: up to 9999-12-31, and not one day more.
  const long long most = std::stoll(text("SELECT DATEDIFF('9999-12-31', NOW())"));
  for (long long days : {most + 1, 3000000LL}) {
    json j = run({"apiToken", "create", "--name=far", "--scope=device.list",
                  "--expires-in-days=" + std::to_string(days)});
    EXPECT_EQ(key(j), "invalid_expires_in_days") << j.dump();
  }
  EXPECT_EQ(text("SELECT COUNT(*) FROM api_tokens WHERE name = 'far'"), "0\n");
  EXPECT_EQ(key(run({"apiToken", "create", "--name=far", "--scope=device.list",
                     "--expires-in-days=" + std::to_string(most)})),
            "ok");
  EXPECT_EQ(text("SELECT DATE(expired_at) FROM api_tokens WHERE name = 'far'"), "9999-12-31\n");
}

TEST_F(Api, ExecChecksTheTokenAndPassesTheEnvelope) {
  std::string listOnly = token("reader", "device.list");
  std::string all = token("admin-script", "device.*");
  int status = -1;
  json ok = exec({{"token", listOnly}, {"command", "device"}, {"action", "list"}}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ok["results"]["devices"], json::array());
  // Using a token stamps its last_used_at, while admin-script, still unused, stays null.
  EXPECT_EQ(text("SELECT name FROM api_tokens WHERE last_used_at IS NOT NULL"), "reader\n");

  // An action outside the token's scope is command_not_permitted. A command or action api exec
  // does not expose is unknown_command whatever the scope, even device qr under device.*.
  // Arguments that set the output, actor or client ip, a positional word, a bare -- or more than
  // 20 arguments are each invalid_args.
  struct Case {
    json request;
    std::string want;
  } cases[] = {
      {{{"token", listOnly}, {"command", "device"}, {"action", "delete"}}, "command_not_permitted"},
      {{{"token", listOnly}, {"command", "db"}, {"action", "migrate"}}, "unknown_command"},
      {{{"token", listOnly}, {"command", "device"}, {"action", "reboot"}}, "unknown_command"},
      // The QR code hands out the private key: for the admin panel only.
      {{{"token", all}, {"command", "device"}, {"action", "qr"}}, "unknown_command"},
      {{{"command", "device"}, {"action", "list"}}, "missing_token"},
      {{{"token", "nope"}, {"command", "device"}, {"action", "list"}}, "invalid_token"},
      {{{"token", all}, {"command", "device"}, {"action", "list"}, {"args", {"--output=text"}}},
       "invalid_args"},
      {{{"token", all}, {"command", "device"}, {"action", "list"}, {"args", {"--outputs=1"}}},
       "invalid_args"},
      {{{"token", all}, {"command", "device"}, {"action", "list"}, {"args", {"--actor=someone"}}},
       "invalid_args"},
      {{{"token", all},
        {"command", "device"},
        {"action", "list"},
        {"args", {"--client-ip=1.2.3.4"}}},
       "invalid_args"},
      {{{"token", all}, {"command", "device"}, {"action", "list"}, {"args", {"list"}}},
       "invalid_args"},
      {{{"token", all}, {"command", "device"}, {"action", "list"}, {"args", {"--"}}},
       "invalid_args"},
      {{{"token", all},
        {"command", "device"},
        {"action", "list"},
        {"args", std::vector<std::string>(21, "--x=1")}},
       "invalid_args"},
  };
  for (const auto& c : cases) EXPECT_EQ(key(exec(c.request)), c.want) << c.request.dump();
  EXPECT_EQ(key(run({"api", "exec"}, "not json")), "invalid_request");
  std::string padded = json({{"token", all}, {"command", "device"}, {"action", "list"}}).dump();
  // Spaces before the closing brace bring the request to exactly 65,536 bytes, which is accepted;
  // one byte more is invalid_request.
  padded.insert(padded.size() - 1, std::string(65536 - padded.size(), ' '));
  ASSERT_EQ(padded.size(), 65536u);
  EXPECT_EQ(key(run({"api", "exec"}, padded)), "ok");
  EXPECT_EQ(key(run({"api", "exec"}, padded + " ")), "invalid_request");

  // A failing command's envelope is the answer, and api exec succeeds.
  json failed = exec(
      {{"token", all}, {"command", "device"}, {"action", "delete"}, {"args", {"--name=ghost"}}},
      &status);
  // api exec itself exits 0 and hands back the failing command's envelope, here device_not_found.
  EXPECT_EQ(status, 0);
  EXPECT_EQ(key(failed), "device_not_found");

  // An expiry one second in the past refuses the token even though its scope fits.
  db().exec("UPDATE api_tokens SET expired_at = NOW() - INTERVAL 1 SECOND WHERE name = 'reader'");
  EXPECT_EQ(key(exec({{"token", listOnly}, {"command", "device"}, {"action", "list"}})),
            "token_expired");
}

TEST_F(Api, TheActorIsTheTokensName) {
  // WG_ENDPOINT is set, and the device row inserted directly reuses one key for all three key
  // columns; with these, device config answers ok.
  config::set("WG_ENDPOINT", "vpn.example.net");
  db().exec(
      "INSERT INTO devices (id, name, address, address6, public_key, private_key, preshared_key)"
      " VALUES ('d1', 'laptop', '10.8.0.2', 'fd42:42:42::2',"
      " 'yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=',"
      " 'yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=',"
      " 'yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=')");
  std::string t = token("ops", "device.config");
  json out = exec({{"token", t},
                   {"command", "device"},
                   {"action", "config"},
                   {"args", {"--name=laptop"}},
                   {"remote_ip", "198.51.100.4"}});
  EXPECT_EQ(key(out), "ok") << out.dump();
  // The audit row names the token as api:ops and takes its ip from the request's remote_ip.
  EXPECT_EQ(text("SELECT actor, ip, action FROM audit_log WHERE action = 'device.config'"),
            "api:ops\t198.51.100.4\tdevice.config\n");
}

}  // namespace
}  // namespace quorix::testing
