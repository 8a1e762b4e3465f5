// The speed caps on the rig's real wg0: the tree is built and read back.
// Checks of the prescribed lines that need a kind the kernel lacks are
// skipped, saying so; apply builds the stand-ins for them, checked against
// this test's own probe of the kernel.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/process.h"
#include "core/strings.h"
#include "core/uuid.h"
#include "shaping/shaping.h"
#include "support/rig.h"

namespace quorix::testing {
namespace {

using shaping::Command;
using shaping::Limit;

// Runs tc with the words of `line`, output and errors together.
proc::Output runTc(std::string_view line) {
  std::vector<std::string> argv = {"tc"};
  for (std::string_view w : split(line, ' ')) argv.emplace_back(w);
  return proc::run(argv, {}, proc::Streams::Combined);
}

std::string tc(std::string_view line) {
  return runTc(line).out;
}

void removeTree() {
  tc("qdisc del dev wg0 root");
  tc("qdisc del dev wg0 ingress");
  proc::run({"ip", "link", "del", "dev", shaping::kIfb});
}

// What the kernel lacks among the kinds the tree uses, with tc's words for
// it; empty when present. Probed once per process on an empty tree.
struct Kinds {
  std::string fqCodel, flower, police;
};

std::string probe(std::string_view line) {
  proc::Output out = runTc(line);
  if (out.ok()) return "";
  std::string why = proc::trimmed(out.out);
  std::replace(why.begin(), why.end(), '\n', ' ');
  return why.empty() ? out.failure() : why;
}

const Kinds& kinds() {
  static const Kinds k = [] {
    Kinds k;
    removeTree();
    k.fqCodel = probe("qdisc add dev wg0 root handle 9: fq_codel");
    tc("qdisc add dev wg0 handle ffff: ingress");
    k.flower =
        probe("filter add dev wg0 parent ffff: protocol ip prio 9 flower src_ip 192.0.2.1/32");
    // u32 carries the action, so only the police module is in question.
    k.police = probe(
        "filter add dev wg0 parent ffff: protocol ip prio 10 u32 match ip src 192.0.2.1/32"
        " action police rate 1mbit burst 65536 conform-exceed drop");
    removeTree();
    return k;
  }();
  return k;
}

// The kinds among `needed` that the kernel lacks, with tc's reasons.
std::string lacking(std::initializer_list<std::pair<const char*, std::string>> needed) {
  std::string out;
  for (const auto& [name, why] : needed)
    if (!why.empty()) out += (out.empty() ? "" : "; ") + std::string(name) + " (" + why + ")";
  return out;
}

const std::vector<Limit> kLimits = {{"10.8.0.2", "", 10000, 2000},
                                    {"10.8.0.3", "fd42:42:42::3", 0, 100000},
                                    {"10.8.0.4", "fd42:42:42::4", 500, 0}};

// The tree's lines that pass `keep`, the two root lines always.
std::vector<Command> linesWhere(bool (*keep)(const std::string& line)) {
  std::vector<Command> out;
  auto all = shaping::commands(kLimits);
  for (size_t i = 0; i < all.size(); i++) {
    std::string line = shaping::batchText({all[i]});
    if (i < 2 || keep(line)) out.push_back(all[i]);
  }
  return out;
}

bool has(const std::string& line, const char* word) {
  return line.find(word) != std::string::npos;
}

class ShapingLive : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    migrate();
    kinds();
    removeTree();
  }
  void TearDown() override {
    if (inRig()) removeTree();
    DbTest::TearDown();
  }
  // Runs lines through the shaper's own batch runner; they must all pass.
  void build(const std::vector<Command>& lines) {
    proc::Output out = shaping::systemOps().runBatch(shaping::batchText(lines));
    ASSERT_TRUE(out.ok()) << out.failure() << ": " << out.out;
  }
  void cappedDevice(const std::string& address, int down, int up) {
    std::string pkg = newUuid(), acc = newUuid(), dev = newUuid(), key = (dev + dev).substr(0, 44);
    db().exec("INSERT INTO packages (id, name, down_kbps, up_kbps) VALUES (?, ?, ?, ?)",
              {pkg, pkg, static_cast<long long>(down), static_cast<long long>(up)});
    db().exec(
        "INSERT INTO accounts (id, username, email, password, package_id) VALUES (?, ?, ?, '', ?)",
        {acc, acc, acc, pkg});
    db().exec(
        "INSERT INTO devices (id, account_id, name, address, public_key, private_key,"
        " preshared_key) VALUES (?, ?, ?, ?, ?, ?, ?)",
        {dev, acc, dev, address, key, key, key});
  }
};

TEST_F(ShapingLive, HtbClassesAndIngressAsTheKernelSeesThem) {
  build(linesWhere([](const std::string& l) { return has(l, "class add"); }));
  std::string classes = tc("class show dev wg0");
  EXPECT_NE(classes.find("class htb 1:a root prio 0 rate 10Mbit ceil 10Mbit"), std::string::npos)
      << classes;
  EXPECT_NE(classes.find("class htb 1:c root prio 0 rate 500Kbit ceil 500Kbit"), std::string::npos)
      << classes;
  // The upload-only device took 1:b without getting a class.
  EXPECT_EQ(classes.find("1:b"), std::string::npos) << classes;
  std::string qdiscs = tc("qdisc show dev wg0");
  EXPECT_NE(qdiscs.find("qdisc htb 1: root"), std::string::npos) << qdiscs;
  EXPECT_NE(qdiscs.find("default 0"), std::string::npos) << qdiscs;
  EXPECT_NE(qdiscs.find("qdisc ingress ffff:"), std::string::npos) << qdiscs;
}

// Ensure reads the real listing: a whole tree is left alone, and a tree that
// lost a root, on wg0 or on the ifb, is rebuilt.
TEST_F(ShapingLive, EnsureReadsTheRealQdiscList) {
  cappedDevice("10.8.0.2", 1000, 500);
  shaping::apply(db());
  const bool viaIfb = !kinds().police.empty();
  struct Case {
    const char* name;
    const char* damage;  // a tc command, "" for none
    int batches;
  } cases[] = {
      {"whole tree", "", 0},
      {"wg0's ingress gone", "qdisc del dev wg0 ingress", 2},
      {"wg0's root gone", "qdisc del dev wg0 root", 2},
      {"the ifb's root gone", viaIfb ? "qdisc del dev ifb-wg0 root" : "", viaIfb ? 2 : 0},
  };
  for (const auto& c : cases) {
    if (*c.damage) {
      ASSERT_TRUE(runTc(c.damage).ok()) << c.name;
    }
    int batches = 0;
    shaping::Ops ops = shaping::systemOps();
    ops.runBatch = [&](const std::string& b) {
      batches++;
      return shaping::systemOps().runBatch(b);
    };
    shaping::ensure(db(), ops);
    EXPECT_EQ(batches, c.batches) << c.name;
    batches = 0;
    shaping::ensure(db(), ops);
    EXPECT_EQ(batches, 0) << c.name << ": rebuilt whole";
  }
}

TEST_F(ShapingLive, DownloadLeafIsFqCodel) {
  if (auto m = lacking({{"fq_codel", kinds().fqCodel}}); !m.empty())
    GTEST_SKIP() << "skipped: kernel lacks " << m;
  build(linesWhere([](const std::string& l) { return has(l, "class add") || has(l, "fq_codel"); }));
  std::string qdiscs = tc("qdisc show dev wg0");
  EXPECT_NE(qdiscs.find("qdisc fq_codel a: parent 1:a"), std::string::npos) << qdiscs;
  EXPECT_NE(qdiscs.find("qdisc fq_codel c: parent 1:c"), std::string::npos) << qdiscs;
}

TEST_F(ShapingLive, DownloadFiltersMatchTheDeviceAddresses) {
  if (auto m = lacking({{"flower", kinds().flower}}); !m.empty())
    GTEST_SKIP() << "skipped: kernel lacks " << m;
  build(linesWhere([](const std::string& l) { return has(l, "class add") || has(l, "dst_ip"); }));
  std::string filters = tc("filter show dev wg0 parent 1:");
  for (const char* want :
       {"dst_ip 10.8.0.2", "dst_ip 10.8.0.4", "dst_ip fd42:42:42::4", "classid 1:a", "classid 1:c"})
    EXPECT_NE(filters.find(want), std::string::npos) << want << "\n" << filters;
}

TEST_F(ShapingLive, UploadIsPoliced) {
  if (auto m = lacking({{"flower", kinds().flower}, {"police", kinds().police}}); !m.empty())
    GTEST_SKIP() << "skipped: kernel lacks " << m;
  build(linesWhere([](const std::string& l) { return has(l, "police"); }));
  std::string filters = tc("filter show dev wg0 parent ffff:");
  for (const char* want : {"src_ip 10.8.0.2", "src_ip 10.8.0.3", "src_ip fd42:42:42::3", "police"})
    EXPECT_NE(filters.find(want), std::string::npos) << want << "\n" << filters;
}

// Whatever this kernel lacks, apply builds caps in both directions, with
// the pieces this test's own probe found, and leaves no scratch piece of its
// probe behind.
TEST_F(ShapingLive, ApplyBuildsWhatThisKernelCarries) {
  cappedDevice("10.8.0.2", 10000, 2000);
  db().exec("UPDATE devices SET address6 = 'fd42:42:42::2'");
  const Kinds& k = kinds();
  for (int round = 1; round <= 2; round++) {
    // The second round rebuilds over the first.
    ASSERT_NO_THROW(shaping::apply(db())) << round;
    std::string qdiscs = tc("qdisc show");
    std::string down = tc("filter show dev wg0 parent 1:");
    std::string up = tc("filter show dev wg0 parent ffff:");
    EXPECT_TRUE(has(tc("class show dev wg0"), "class htb 1:a root prio 0 rate 10Mbit ceil 10Mbit"));
    EXPECT_EQ(has(qdiscs, "fq_codel a: dev wg0 parent 1:a"), k.fqCodel.empty()) << qdiscs;
    // flower prints the addresses, u32 their hexadecimal words.
    EXPECT_TRUE(has(down, k.flower.empty() ? "dst_ip 10.8.0.2" : "match 0a080002/ffffffff at 16"))
        << down;
    EXPECT_TRUE(
        has(down, k.flower.empty() ? "dst_ip fd42:42:42::2" : "match fd420042/ffffffff at 24"))
        << down;
    if (k.police.empty()) {
      EXPECT_TRUE(has(up, "police")) << up;
      EXPECT_FALSE(has(qdiscs, "ifb-wg0")) << qdiscs;
    } else {
      EXPECT_TRUE(has(up, "Egress Redirect to device ifb-wg0")) << up;
      EXPECT_TRUE(
          has(tc("class show dev ifb-wg0"), "class htb 1:a root prio 0 rate 2Mbit ceil 2Mbit"));
    }
    // The probe's scratch filters (prio 1 to 3 on 192.0.2.1) are gone.
    EXPECT_FALSE(has(up, "192.0.2.1") || has(up, "c0000201") || has(up, "pref 3")) << up;
  }
  // No cap left: nothing on wg0, and no ifb.
  db().exec("UPDATE devices SET state = 'disable'");
  shaping::apply(db());
  std::string qdiscs = tc("qdisc show");
  EXPECT_FALSE(has(qdiscs, "htb") || has(qdiscs, "ingress") || has(qdiscs, "ifb-wg0")) << qdiscs;
}

}  // namespace
}  // namespace quorix::testing
