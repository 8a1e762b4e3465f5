// The speed caps on the rig's real wg0: what this kernel accepts is built and
// read back; checks that need a kind the kernel lacks are skipped, saying so.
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

TEST_F(ShapingLive, EnsureReadsTheRealQdiscList) {
  cappedDevice("10.8.0.2", 1000, 0);
  build(linesWhere([](const std::string& l) { return has(l, "class add"); }));
  int batches = 0;
  shaping::Ops ops = shaping::systemOps();
  ops.runBatch = [&](const std::string&) {
    batches++;
    proc::Output done;
    done.started = true;
    done.status = 0;
    return done;
  };
  shaping::ensure(db(), ops);
  EXPECT_EQ(batches, 0) << "the tree is there";
  tc("qdisc del dev wg0 ingress");
  shaping::ensure(db(), ops);
  EXPECT_EQ(batches, 1) << "the ingress qdisc went missing";
}

TEST_F(ShapingLive, ApplyNamesTheLineThisKernelRejects) {
  if (kinds().fqCodel.empty())
    GTEST_SKIP() << "skipped: kernel has fq_codel, so no line of this tree fails here";
  cappedDevice("10.8.0.2", 10000, 2000);
  for (int round = 1; round <= 2; round++) {
    // The second round starts from the partial tree of the first: the deletes
    // must clear it, or line 3 would fail with "File exists" first.
    try {
      shaping::apply(db());
      ADD_FAILURE() << "apply succeeded without fq_codel";
    } catch (const shaping::Error& e) {
      std::string msg = e.what();
      EXPECT_EQ(msg.rfind("tc qdisc add dev wg0 parent 1:a handle a: fq_codel: exit status 1: ", 0),
                0u)
          << msg;
      EXPECT_NE(msg.find("Specified qdisc kind is unknown"), std::string::npos) << msg;
      EXPECT_NE(msg.find("Command failed -:6"), std::string::npos) << msg;
    }
    // tc went on past the failure: every line the kernel accepts is in place.
    EXPECT_NE(tc("class show dev wg0").find("class htb 1:a root"), std::string::npos);
    EXPECT_NE(tc("qdisc show dev wg0").find("qdisc ingress ffff:"), std::string::npos);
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

TEST_F(ShapingLive, FullApplySucceeds) {
  if (auto m = lacking(
          {{"fq_codel", kinds().fqCodel}, {"flower", kinds().flower}, {"police", kinds().police}});
      !m.empty())
    GTEST_SKIP() << "skipped: kernel lacks " << m;
  cappedDevice("10.8.0.2", 10000, 2000);
  EXPECT_NO_THROW(shaping::apply(db()));
  EXPECT_NO_THROW(shaping::apply(db())) << "a second apply rebuilds over the first";
}

}  // namespace
}  // namespace quorix::testing
