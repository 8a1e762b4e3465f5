// The customer space as the portal reaches it: requests as the portal's
// system user on its socket of a real `quorix broker serve`, each bound to
// a session token from `portal login`, on the server node's real wg0 with a
// tunnel from the cli node.
#include <gtest/gtest.h>
#include <pwd.h>
#include <nlohmann/json.hpp>

#include "config/config.h"
#include "support/broker_process.h"
#include "support/live.h"

namespace quorix::testing {
namespace {

class PortalLive : public LiveNetwork {
 protected:
  // Accounts are created with an empty package, and their passwords are taken from the create
  // output. The broker is started last, once the accounts exist.
  void SetUp() override {
    LiveNetwork::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!getpwnam("quorix-portal")) GTEST_SKIP() << "the rig has no quorix-portal user";
    // The broker's children see the configuration file, not the test's
    // environment.
    config::set("WG_ENDPOINT", "10.99.0.1");
    for (const char* name : {"alice", "bob"}) {
      json made = ok({"account", "create", std::string("--username=") + name,
                      std::string("--email=") + name + "@example.net", "--package="});
      passwords_[name] = made["results"]["account"][0]["password"];
    }
    // `broker_` stays -1 if SetUp stopped early, so TearDown only ends a broker that was started.
    broker_ = startBroker();
  }
  void TearDown() override {
    // The broker is given up to 60 s to end.
    if (broker_ > 0) endBroker(broker_, std::chrono::seconds(60));
    LiveNetwork::TearDown();
  }
  // Signs in through the broker as `as` (any case) with `user`'s password.
  std::string login(const std::string& user, const std::string& as) {
    // The password is sent as a stdin line. `as` may differ in case from `user`, since only `user`
    // picks the password.
    json request = {{"args", {"portal", "login", "--account=" + as}},
                    {"stdin", passwords_[user] + "\n"}};
    json reply = json::parse(askApp("portal", "quorix-portal", request.dump()), nullptr, false);
    EXPECT_EQ(reply.value("success", false), true) << reply.dump();
    // An empty token comes back when the reply has none; the EXPECT above has already marked the
    // failure.
    return reply["results"]["account"][0].value("session_token", "");
  }
  // One portal action under `token`, for `account`.
  json portal(const std::string& token, const std::string& account, std::vector<std::string> args) {
    // Every action is prefixed with "portal" and ends with the account flag, matching what the
    // policy requires.
    args.insert(args.begin(), "portal");
    args.push_back("--account=" + account);
    // The client address is fixed, and the audit rows checked later expect it.
    json request = {{"args", args}, {"session", token}, {"ip", "192.0.2.7"}};
    std::string reply = askApp("portal", "quorix-portal", request.dump());
    json j = json::parse(reply, nullptr, false);
    EXPECT_TRUE(j.is_object()) << reply;
    return j;
  }
  static std::string key(const json& j) {
    // "ok" on success, otherwise the error key, or "?" when the reply has none.
    return j.value("success", false) ? "ok" : j["errors"].value("key", "?");
  }
  static std::vector<std::string> names(const json& listed) {
    std::vector<std::string> out;
    for (const auto& d : listed["results"]["devices"]) out.push_back(d["name"]);
    return out;
  }
  std::map<std::string, std::string> passwords_;
  pid_t broker_ = -1;
};

TEST_F(PortalLive, AnotherSessionReachesNoneOfTheDevices) {
  std::string a = login("alice", "alice"), b = login("bob", "bob");
  ASSERT_EQ(key(portal(a, "alice", {"deviceCreate", "--name=laptop"})), "ok");
  ASSERT_EQ(key(portal(b, "bob", {"deviceCreate", "--name=phone"})), "ok");
  const std::string rows = text(
      "SELECT d.id, d.name, d.state, IFNULL(d.disabled_by, ''), a.username, d.private_key"
      " FROM devices d JOIN accounts a ON a.id = d.account_id ORDER BY d.name");
  const auto live = peers();  // wireguard-go lists peers in no fixed order
  ASSERT_EQ(peers().size(), 2u);

  // Each request comes from bob's session and names one of alice's devices, also in upper case.
  // Each must answer device_not_found and must never carry a private key.
  const std::vector<std::vector<std::string>> foreign = {
      {"deviceDelete", "--name=laptop"},
      {"deviceRename", "--name=laptop", "--to=mine"},
      {"deviceState", "--name=laptop", "--state=disable"},
      {"deviceState", "--name=LAPTOP", "--state=enable"},
      {"deviceConfig", "--name=laptop"},
  };
  for (const auto& args : foreign) {
    json j = portal(b, "bob", args);
    EXPECT_EQ(key(j), "device_not_found") << args[0] << " " << args[1];
    EXPECT_EQ(j.dump().find("PrivateKey"), std::string::npos);
  }
  // bob's token used for alice fails the session check before any device is looked at.
  EXPECT_EQ(key(portal(b, "alice", {"devices"})), "invalid_session")
      << "a session only ever speaks for its own account";
  EXPECT_EQ(names(portal(b, "bob", {"devices"})), std::vector<std::string>{"phone"});
  EXPECT_EQ(names(portal(a, "alice", {"devices"})), std::vector<std::string>{"laptop"});

  // The device rows and the peer set must be the same as before the foreign requests.
  EXPECT_EQ(text("SELECT d.id, d.name, d.state, IFNULL(d.disabled_by, ''), a.username,"
                 " d.private_key FROM devices d JOIN accounts a ON a.id = d.account_id"
                 " ORDER BY d.name"),
            rows);
  EXPECT_EQ(peers(), live);
}

TEST_F(PortalLive, ACreatedDeviceTunnelsAndShowsItsLiveFigures) {
  std::string a = login("alice", "alice");
  json created = portal(a, "alice", {"deviceCreate", "--name=laptop"});
  ASSERT_EQ(key(created), "ok") << created.dump();
  std::string publicKey = created["results"]["device"][0]["public_key"];
  ASSERT_TRUE(peers().count(publicKey)) << "the peer is on wg0";

  json config = portal(a, "alice", {"deviceConfig", "--name=laptop"});
  ASSERT_EQ(key(config), "ok") << config.dump();
  // The configuration handed out by the portal is the one that brings up the cli node's tunnel.
  tunnelWith("cli", config["results"]["device_config"][0]["config"]);
  ASSERT_TRUE(ping("cli", "10.8.0.1"));

  json listed = portal(a, "alice", {"devices"});
  ASSERT_EQ(names(listed), std::vector<std::string>{"laptop"}) << listed.dump();
  const json& row = listed["results"]["devices"][0];
  // After the ping the listing shows a handshake and bytes both ways, read live from wg0.
  EXPECT_GT(row["latest_handshake"].get<long long>(), 0);
  EXPECT_GT(row["rx_bytes"].get<unsigned long long>(), 0u);
  EXPECT_GT(row["tx_bytes"].get<unsigned long long>(), 0u);
  EXPECT_NE(row["last_seen_at"], "") << "the listing recorded the handshake";
  EXPECT_EQ(row["public_key"], publicKey);

  // A device disabled from the portal leaves wg0, stops passing traffic, and records "account" as
  // the one who disabled it.
  ASSERT_EQ(key(portal(a, "alice", {"deviceState", "--name=laptop", "--state=disable"})), "ok");
  EXPECT_FALSE(peers().count(publicKey)) << "a disabled device is off wg0";
  EXPECT_FALSE(ping("cli", "10.8.0.1"));
  EXPECT_EQ(text("SELECT state, disabled_by FROM devices"), "disable\taccount\n");
  // Each device action is logged in order, with the account as actor and the request's client
  // address.
  EXPECT_EQ(text("SELECT actor, ip, action FROM audit_log WHERE action LIKE 'device.%'"),
            "account:alice\t192.0.2.7\tdevice.create\n"
            "account:alice\t192.0.2.7\tdevice.config\n"
            "account:alice\t192.0.2.7\tdevice.disable\n");
}

// The database compares usernames case-insensitively: a session signed for
// "ALICE" is alice's, for the listing as for every other action.
TEST_F(PortalLive, ASessionInAnotherCaseListsTheAccountsDevices) {
  std::string a = login("alice", "alice");
  ASSERT_EQ(key(portal(a, "alice", {"deviceCreate", "--name=laptop"})), "ok");
  // Signing in as "ALICE" uses alice's password and must still produce a token.
  std::string upper = login("alice", "ALICE");
  ASSERT_FALSE(upper.empty());
  EXPECT_EQ(names(portal(upper, "ALICE", {"devices"})), std::vector<std::string>{"laptop"});
  ASSERT_EQ(key(portal(upper, "ALICE", {"deviceCreate", "--name=phone"})), "ok");
  // The device made under the upper-case session shows up in alice's own listing.
  EXPECT_EQ(names(portal(a, "alice", {"devices"})), (std::vector<std::string>{"laptop", "phone"}));
  // The device name is matched regardless of case as well, so "LAPTOP" deletes laptop.
  EXPECT_EQ(key(portal(upper, "ALICE", {"deviceDelete", "--name=LAPTOP"})), "ok");
  EXPECT_EQ(text("SELECT name FROM devices"), "phone\n");
}

}  // namespace
}  // namespace quorix::testing
