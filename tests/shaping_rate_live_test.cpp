// The speed caps as a device feels them: TCP transfers through real tunnels
// from the cli and lan nodes to the server node, measured where the bytes
// arrive, on whatever tree this kernel can carry.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/base64.h"
#include "core/strings.h"
#include "shaping/shaping.h"
#include "support/live.h"

namespace quorix::testing {
namespace {

const std::string kScript = std::string(QUORIX_TEST_DATA) + "/support/throughput.py";
constexpr const char* kServer = "10.8.0.1";
constexpr const char* kServer6 = "fd42:42:42::1";
constexpr const char* kPort = "47391";

// throughput.py serving on one of the server's tunnel addresses, ended by
// its pid.
class ThroughputServer {
 public:
  explicit ThroughputServer(const char* address)
      : log_(::testing::TempDir() + "throughput-" + std::to_string(getpid()) + "-" + address +
             ".log") {
    pid_ = startDaemon({"/usr/bin/python3", kScript, "serve", address, kPort}, log_);
    for (int i = 0; i < 100 && !ready(); i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~ThroughputServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::remove(log_.c_str());
  }
  ThroughputServer(const ThroughputServer&) = delete;
  ThroughputServer& operator=(const ThroughputServer&) = delete;
  bool ready() const { return log().find("ready") != std::string::npos; }
  std::string log() const {
    std::ifstream in(log_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  std::string log_;
  int pid_ = -1;
};

// kbit/s of a 2-second transfer between `node` and the server at `server`,
// "down" towards the node or "up" from it; -1 when it failed, with why in
// `why`.
double measure(const std::string& node, const std::string& direction, const char* server,
               std::string& why) {
  RunResult r = inNode(node, {"/usr/bin/python3", kScript, direction, server, kPort});
  if (r.status != 0) {
    why = r.out + r.err;
    return -1;
  }
  try {
    return std::stod(std::string(trim(r.out)));
  } catch (const std::exception&) {
    why = r.out + r.err;
    return -1;
  }
}

class ShapingRates : public LiveNetwork {
 protected:
  void SetUp() override {
    LiveNetwork::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    alice();
  }
};

bool ifbExists() {
  return runProgram({"ip", "link", "show", "dev", shaping::kIfb}).status == 0;
}

TEST_F(ShapingRates, CapsHoldThroughTheTunnelAndMoveLive) {
  ok({"device", "create", "--name=capped", "--account=alice"});
  ok({"device", "create", "--name=free", "--account=alice"});
  tunnel("cli", "capped");
  tunnel("lan", "free");
  ThroughputServer server(kServer), server6(kServer6);
  ASSERT_TRUE(server.ready()) << server.log();
  ASSERT_TRUE(server6.ready()) << server6.log();
  ASSERT_EQ(text("SELECT COUNT(*) FROM devices WHERE address6 IS NULL"), "0\n")
      << "the rig's wg0 has an IPv6 subnet: every device gets an address in it";

  // Far above any cap here: the rig's tunnel carries hundreds of Mbit/s.
  constexpr double kUncapped = 10000;
  struct Expect {
    const char* node;
    const char* direction;
    double cap;  // kbit/s; 0: uncapped, must reach kUncapped
    const char* server = kServer;
  };
  struct Step {
    const char* name;
    std::vector<std::string> rate;  // `device rate` flags for "capped"
    std::vector<Expect> expect;
  } steps[] = {
      // Uploads first: a download's queue left behind in the device's class
      // would hold back the acknowledgements of the upload after it.
      {"capped 1000 down / 512 up",
       {"--down-kbps=1000", "--up-kbps=512"},
       {{"cli", "up", 512}, {"cli", "down", 1000}, {"lan", "up", 0}, {"lan", "down", 0}}},
      {"download raised to 2000",
       {"--down-kbps=2000"},
       {{"cli", "up", 512}, {"cli", "down", 2000}}},
      // Given again, so the tree is rebuilt and the IPv4 download's queue
      // goes with it.
      {"the same over IPv6",
       {"--down-kbps=2000"},
       {{"cli", "up", 512, kServer6}, {"cli", "down", 2000, kServer6}}},
      {"caps removed", {"--down-kbps=0", "--up-kbps=0"}, {{"cli", "up", 0}, {"cli", "down", 0}}},
  };
  std::string table = "step\tnode\tdirection\tcap kbit/s\tmeasured kbit/s\n";
  for (const auto& s : steps) {
    std::vector<std::string> args = {"device", "rate", "--name=capped"};
    args.insert(args.end(), s.rate.begin(), s.rate.end());
    ok(args);
    for (const auto& e : s.expect) {
      auto within = [&](double got) {
        return e.cap ? got >= e.cap * 0.85 && got <= e.cap * 1.15 : got >= kUncapped;
      };
      // One TCP connection through a low cap now and then falls short
      // within its 2-second window; a cap that is wrong misses all three
      // tries.
      const std::string where = std::string(s.name) + ", " + e.node + " " + e.direction;
      std::string tries;
      double got = -1;
      for (int attempt = 0; attempt < 3; attempt++) {
        std::string why;
        got = measure(e.node, e.direction, e.server, why);
        ASSERT_GE(got, 0) << where << ": " << why;
        tries += (tries.empty() ? "" : " ") + std::to_string(static_cast<long>(got));
        if (within(got)) break;
      }
      table += std::string(s.name) + "\t" + e.node + "\t" + e.direction + " to " + e.server + "\t" +
               (e.cap ? std::to_string(static_cast<int>(e.cap)) : "-") + "\t" + tries + "\n";
      EXPECT_TRUE(within(got)) << where << ": measured " << tries << " kbit/s";
    }
  }
  std::cout << table;
  RecordProperty("rates", table);
  // No cap left: no tree on wg0 and no ifb.
  std::string qdiscs = runProgram({"tc", "qdisc", "show", "dev", "wg0"}).out;
  EXPECT_EQ(qdiscs.find("htb"), std::string::npos) << qdiscs;
  EXPECT_EQ(qdiscs.find("ingress"), std::string::npos) << qdiscs;
  EXPECT_FALSE(ifbExists());
}

// The size of the tunnel's subnet: every device capped both ways with an
// IPv6 address, so each apply builds its largest tree.
TEST_F(ShapingRates, CreateAndDeleteAtAFullSubnetOfCappedDevices) {
  db().exec(
      "INSERT INTO packages (id, name, max_devices, down_kbps, up_kbps) VALUES"
      " ('p', 'capped', 300, 10000, 2000)");
  db().exec("UPDATE accounts SET package_id = 'p'");
  std::string values;
  for (int i = 3; i <= 254; i++) {
    // Any 32 bytes make a public key wg accepts; no tunnel uses these.
    std::string key = base64Encode(std::string(31, 'k') + static_cast<char>(i));
    values += (values.empty() ? "" : ", ") + std::string("(UUID(), 'a1', 'd") + std::to_string(i) +
              "', '10.8.0." + std::to_string(i) + "', 'fd42:42:42::" + std::to_string(i) + "', '" +
              key + "', '" + key + "', '" + key + "')";
  }
  db().exec(
      "INSERT INTO devices (id, account_id, name, address, address6, public_key, private_key,"
      " preshared_key) VALUES " +
      values);
  auto classes = [](const char* dev) {
    std::string out = runProgram({"tc", "class", "show", "dev", dev}).out;
    size_t n = 0;
    for (std::string_view line : split(out, '\n'))
      if (startsWith(line, "class htb 1:")) n++;
    return n;
  };
  ok({"device", "create", "--name=bench", "--account=alice"});
  EXPECT_EQ(classes("wg0"), 253u);
  // Uploads are shaped on the ifb exactly when this kernel has no police.
  if (ifbExists()) {
    EXPECT_EQ(classes(shaping::kIfb), 253u);
  }
  ok({"device", "delete", "--name=bench"});
  EXPECT_EQ(classes("wg0"), 252u);
  if (ifbExists()) {
    EXPECT_EQ(classes(shaping::kIfb), 252u);
  }
}

}  // namespace
}  // namespace quorix::testing
