// A ban in a jail whose action is nftables really refuses the banned source
// on the jail's port, in srv's kernel, and the unban lets it back in. The
// jail's set holds blocks too.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/fail2ban_server.h"
#include "support/rig.h"
#include "support/run.h"
#include "support/sockets.h"

namespace quorix::testing {
namespace {

constexpr int kJailPort = 8443, kOtherPort = 8444;

class IpbanLive : public Fail2banTest {
 protected:
  std::vector<Fail2banJail> jails() const override {
    return {{"panel", "banaction = nftables\nport = " + std::to_string(kJailPort) + "\n"}};
  }
  void TearDown() override {
    Fail2banTest::TearDown();
    // A server that had to be killed leaves its table behind.
    runProgram({"nft", "delete", "table", "inet", "f2b-table"});
  }
  void ok(const std::vector<std::string>& args) {
    RunResult r = quorix(args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  // Whether `node` gets a connection to srv's port. The action rejects, so a
  // refusal is answered at once.
  bool reaches(const std::string& node, int port) {
    return connects(socketInNode(node), "10.99.0.1", port, 2000);
  }
};

TEST_F(IpbanLive, BansRefuseTheSourceOnTheJailsPortOnly) {
  UniqueFd jail = listenOn("10.99.0.1", kJailPort), other = listenOn("10.99.0.1", kOtherPort);
  ASSERT_TRUE(reaches("cli", kJailPort));

  ok({"ipban", "ban", "--ip=10.99.0.2", "--jail=panel"});
  EXPECT_FALSE(reaches("cli", kJailPort));
  EXPECT_TRUE(reaches("cli", kOtherPort));
  EXPECT_TRUE(reaches("lan", kJailPort));
  ok({"ipban", "unban", "--ip=10.99.0.2"});
  EXPECT_TRUE(reaches("cli", kJailPort));

  ok({"ipban", "ban", "--ip=10.99.0.7/24", "--jail=panel"});
  RunResult set = runProgram({"nft", "list", "set", "inet", "f2b-table", "addr-set-panel"});
  EXPECT_NE(set.out.find("10.99.0.0/24"), std::string::npos) << set.out << set.err;
  EXPECT_FALSE(reaches("cli", kJailPort));
  EXPECT_TRUE(reaches("cli", kOtherPort));
  EXPECT_TRUE(reaches("lan", kJailPort));
  ok({"ipban", "unban", "--ip=10.99.0.0/24"});
  EXPECT_TRUE(reaches("cli", kJailPort));
}

}  // namespace
}  // namespace quorix::testing
