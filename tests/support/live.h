#pragma once
// Tests on the server node's real wg0, nftables table and tc tree, with
// tunnels from the cli and lan nodes built from the configuration the
// program prints. Each test leaves wg0 without peers, table or caps (nor the
// ifb device that shapes uploads on kernels without police).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

#include "core/strings.h"
#include "support/rig.h"
#include "support/run.h"

namespace quorix::testing {

using nlohmann::json;

// Leaves the node's wg0 without peers, table or caps for the next test.
inline void clearServerNetwork() {
  RunResult dump = runProgram({"wg", "show", "wg0", "peers"});
  for (std::string_view key : split(trim(dump.out), '\n'))
    if (!key.empty()) runProgram({"wg", "set", "wg0", "peer", std::string(key), "remove"});
  runProgram({"nft", "delete", "table", "inet", "quorix"});
  runProgram({"tc", "qdisc", "del", "dev", "wg0", "root"});
  runProgram({"tc", "qdisc", "del", "dev", "wg0", "ingress"});
  runProgram({"ip", "link", "del", "dev", "ifb-wg0"});
}

class LiveNetwork : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    migrate();
    setenv("QUORIX_WG_ENDPOINT", "10.99.0.1", 1);
  }
  // The account "alice", inserted directly.
  void alice() {
    db().exec(
        "INSERT INTO accounts (id, username, email, password) VALUES"
        " ('a1', 'alice', 'a@x', '-')");
  }
  void TearDown() override {
    for (const char* node : {"cli", "lan"}) inNode(node, {"wg-quick", "down", "wg0"});
    clearServerNetwork();
    DbTest::TearDown();
  }

  json ok(std::vector<std::string> args) {
    args.insert(args.begin(), "--output=json");
    RunResult r = quorix(args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return json::parse(r.out, nullptr, false);
  }
  // Brings up a tunnel in `node` from exactly the text `device config`
  // printed, less its DNS line (the node has no resolver to switch).
  void tunnel(const std::string& node, const std::string& device) {
    json cfg = ok({"device", "config", "--name=" + device});
    tunnelWith(node, cfg["results"]["device_config"][0]["config"]);
  }
  // The same from a configuration text as another command printed it.
  void tunnelWith(const std::string& node, const std::string& printed) {
    std::string text;
    for (std::string_view line : split(printed, '\n'))
      if (!startsWith(line, "DNS = ")) text += std::string(line) + "\n";
    text.pop_back();
    RunResult w = inNode(node, {"sh", "-c", "umask 077; cat > /etc/wireguard/wg0.conf"}, text);
    ASSERT_EQ(w.status, 0) << w.err;
    RunResult up = inNode(node, {"wg-quick", "up", "wg0"});
    ASSERT_EQ(up.status, 0) << up.err << "\n--- config:\n" << text;
  }
  bool ping(const std::string& node, const std::string& to) {
    return inNode(node, {"ping", "-c", "1", "-W", "2", "-I", "wg0", to}).status == 0;
  }
  // Public key -> "allowed-ips rx tx handshake" from the server's dump.
  std::map<std::string, std::vector<std::string>> peers() {
    std::map<std::string, std::vector<std::string>> out;
    RunResult r = runProgram({"wg", "show", "wg0", "dump"});
    auto lines = split(trim(r.out), '\n');
    for (size_t i = 1; i < lines.size(); i++) {
      auto f = split(lines[i], '\t');
      if (f.size() >= 7)
        out[std::string(f[0])] = {std::string(f[3]), std::string(f[5]), std::string(f[4])};
    }
    return out;
  }
  std::string keyOf(const std::string& name) {
    return text("SELECT public_key FROM devices WHERE name = '" + name + "'").substr(0, 44);
  }
};

}  // namespace quorix::testing
