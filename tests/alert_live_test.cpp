// alert list against the server node's real wg0, with a tunnel from cli:
// the list's one reading of the interface records the handshake, so a device
// that just connected is neither "never connected" nor "inactive".
#include <gtest/gtest.h>

#include "support/live.h"

namespace quorix::testing {
namespace {

class AlertsLive : public LiveNetwork {
 protected:
  std::vector<std::string> alerts() {
    std::vector<std::string> out;
    const json list = ok({"alert", "list"});
    for (const json& a : list["results"]["alerts"])
      out.push_back(a["type"].get<std::string>() + " " + a["subject"].get<std::string>());
    return out;
  }
};

TEST_F(AlertsLive, AHandshakeOnWg0ClearsTheDeviceAlerts) {
  alice();
  ok({"device", "create", "--name=laptop", "--account=alice"});
  ok({"device", "create", "--name=phone", "--account=alice"});
  db().exec("UPDATE devices SET created_at = NOW() - INTERVAL 5 DAY");
  db().exec("UPDATE devices SET last_seen_at = NOW() - INTERVAL 20 DAY WHERE name = 'phone'");
  ASSERT_EQ(peers().size(), 2u) << "both devices are peers of the live wg0";
  // wg0 answers: no interface alert.
  EXPECT_EQ(alerts(),
            (std::vector<std::string>{"device_never_connected laptop", "device_inactive phone"}));

  tunnel("cli", "laptop");
  ASSERT_TRUE(ping("cli", "10.8.0.1"));
  EXPECT_EQ(alerts(), std::vector<std::string>{"device_inactive phone"});
  EXPECT_EQ(text("SELECT last_seen_at > NOW() - INTERVAL 1 MINUTE FROM devices"
                 " WHERE name = 'laptop'"),
            "1\n");

  // Even a stored time moved back by hand is brought forward by the reading.
  db().exec("UPDATE devices SET last_seen_at = NOW() - INTERVAL 30 DAY WHERE name = 'laptop'");
  EXPECT_EQ(alerts(), std::vector<std::string>{"device_inactive phone"});
}

}  // namespace
}  // namespace quorix::testing
