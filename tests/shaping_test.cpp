// The speed caps: which devices are capped at what speed, the tc batch that
// builds the tree, and when apply and ensure run it.
#include <gtest/gtest.h>

#include "core/skipped_rows.h"
#include "core/uuid.h"
#include "shaping/shaping.h"
#include "support/rig.h"

namespace quorix::testing {
namespace {

using shaping::Limit;

// Turns limits into the batch text tc would read. A default Kernel gives the flower, fq_codel and
// police lines, as the golden batch shows.
std::string batchOf(const std::vector<Limit>& limits, const shaping::Kernel& kernel = {}) {
  return shaping::batchText(shaping::commands(limits, kernel));
}

// The three devices cover down and up caps, an upload-only cap with IPv6, and a download-only cap
// with IPv6. IPv4 filters use prio 1 and IPv6 filters prio 2. Burst is one tenth of a second of
// the upload rate, with a floor: 2000 kbit gives 25000 bytes, which is raised to 65536, while
// 100000 kbit gives 1250000.
TEST(ShapingCommands, GoldenBatch) {
  EXPECT_EQ(
      batchOf({{"10.8.0.2", "", 10000, 2000},
               {"10.8.0.3", "fd42:42:42::3", 0, 100000},
               {"10.8.0.4", "fd42:42:42::4", 500, 0}}),
      "qdisc add dev wg0 root handle 1: htb default 0\n"
      "qdisc add dev wg0 handle ffff: ingress\n"
      "class add dev wg0 parent 1: classid 1:a htb rate 10000kbit ceil 10000kbit\n"
      "qdisc add dev wg0 parent 1:a handle a: fq_codel\n"
      "filter add dev wg0 parent 1: protocol ip prio 1 flower dst_ip 10.8.0.2/32 classid 1:a\n"
      "filter add dev wg0 parent ffff: protocol ip prio 1 flower src_ip 10.8.0.2/32 action "
      "police rate 2000kbit burst 65536 conform-exceed drop\n"
      // Upload only: no class, but 1:b is used up.
      "filter add dev wg0 parent ffff: protocol ip prio 1 flower src_ip 10.8.0.3/32 action "
      "police rate 100000kbit burst 1250000 conform-exceed drop\n"
      "filter add dev wg0 parent ffff: protocol ipv6 prio 2 flower src_ip fd42:42:42::3/128 "
      "action police rate 100000kbit burst 1250000 conform-exceed drop\n"
      "class add dev wg0 parent 1: classid 1:c htb rate 500kbit ceil 500kbit\n"
      "qdisc add dev wg0 parent 1:c handle c: fq_codel\n"
      "filter add dev wg0 parent 1: protocol ip prio 1 flower dst_ip 10.8.0.4/32 classid 1:c\n"
      "filter add dev wg0 parent 1: protocol ipv6 prio 2 flower dst_ip fd42:42:42::4/128 "
      "classid 1:c\n");
  // With no limits there are no commands at all, not even the two root lines, and an empty command
  // list gives an empty batch.
  EXPECT_TRUE(shaping::commands({}).empty());
  EXPECT_EQ(shaping::batchText({}), "");
}

TEST(ShapingCommands, ClassNumbersAreHexPositions) {
  // Three hundred copies of one download-only limit. Each copy gets its own class, which shows
  // that a class number follows the position in the list, not the address.
  std::vector<Limit> many(300, Limit{"10.8.0.9", "", 100, 0});
  auto cmds = shaping::commands(many);
  // Two root lines, then three per device.
  auto classOf = [&](size_t i) { return cmds.at(2 + 3 * i).at(7); };
  // Word 7 is the class id in a class line and the handle in a leaf line, because commands are
  // lists of words.
  auto handleOf = [&](size_t i) { return cmds.at(3 + 3 * i).at(7); };
  struct Case {
    size_t position;
    std::string cls, handle;
  } cases[] = {{0, "1:a", "a:"},    {5, "1:f", "f:"},     {6, "1:10", "10:"},
               {10, "1:14", "14:"}, {245, "1:ff", "ff:"}, {246, "1:100", "100:"}};
  for (const auto& c : cases) {
    EXPECT_EQ(classOf(c.position), c.cls) << c.position;
    EXPECT_EQ(handleOf(c.position), c.handle) << c.position;
  }
}

TEST(ShapingCommands, BurstIsATenthOfASecondButAtLeast64KiB) {
  struct Case {
    int up;
    std::string burst;
  } cases[] = {{1, "65536"},    {2000, "65536"},     {5242, "65536"},
               {5243, "65537"}, {100000, "1250000"}, {10000000, "125000000"}};
  for (const auto& c : cases) {
    auto cmds = shaping::commands({{"10.8.0.2", "", 0, c.up}});
    // An upload-only IPv4 device gives only the two root lines and one police filter.
    ASSERT_EQ(cmds.size(), 3u);
    // In that filter line, words 17 and 18 are "burst" and its value.
    EXPECT_EQ(cmds[2].at(17), "burst");
    EXPECT_EQ(cmds[2].at(18), c.burst) << c.up;
  }
}

// Each piece the kernel may lack changes only its own lines: u32 for flower
// on the same addresses, no leaf for fq_codel, and for police an htb tree on
// the ifb (its class in place before wg0's ingress redirects to it).
TEST(ShapingCommands, StandInsForEachMissingPiece) {
  const std::string roots =
      "qdisc add dev wg0 root handle 1: htb default 0\n"
      "qdisc add dev wg0 handle ffff: ingress\n";
  // When police is missing, the ifb gets its own htb root, placed right after wg0's two roots.
  const std::string ifbRoot = "qdisc add dev ifb-wg0 root handle 1: htb default 0\n";
  const std::string cls =
      "class add dev wg0 parent 1: classid 1:a htb rate 1000kbit ceil 1000kbit\n";
  const std::string leaf = "qdisc add dev wg0 parent 1:a handle a: fq_codel\n";
  const std::string flowerDown =
      "filter add dev wg0 parent 1: protocol ip prio 1 flower dst_ip 10.8.0.2/32 classid 1:a\n"
      "filter add dev wg0 parent 1: protocol ipv6 prio 2 flower dst_ip fd42:42:42::2/128 "
      "classid 1:a\n";
  const std::string u32Down =
      "filter add dev wg0 parent 1: protocol ip prio 1 u32 match ip dst 10.8.0.2/32 classid 1:a\n"
      "filter add dev wg0 parent 1: protocol ipv6 prio 2 u32 match ip6 dst fd42:42:42::2/128 "
      "classid 1:a\n";
  const std::string flowerPolice =
      "filter add dev wg0 parent ffff: protocol ip prio 1 flower src_ip 10.8.0.2/32 action "
      "police rate 512kbit burst 65536 conform-exceed drop\n"
      "filter add dev wg0 parent ffff: protocol ipv6 prio 2 flower src_ip fd42:42:42::2/128 "
      "action police rate 512kbit burst 65536 conform-exceed drop\n";
  const std::string u32Police =
      "filter add dev wg0 parent ffff: protocol ip prio 1 u32 match ip src 10.8.0.2/32 action "
      "police rate 512kbit burst 65536 conform-exceed drop\n"
      "filter add dev wg0 parent ffff: protocol ipv6 prio 2 u32 match ip6 src fd42:42:42::2/128 "
      "action police rate 512kbit burst 65536 conform-exceed drop\n";
  const std::string ifbCls =
      "class add dev ifb-wg0 parent 1: classid 1:a htb rate 512kbit ceil 512kbit\n";
  const std::string ifbLeaf = "qdisc add dev ifb-wg0 parent 1:a handle a: fq_codel\n";
  const std::string flowerIfb =
      "filter add dev ifb-wg0 parent 1: protocol ip prio 1 flower src_ip 10.8.0.2/32 classid 1:a\n"
      "filter add dev ifb-wg0 parent 1: protocol ipv6 prio 2 flower src_ip fd42:42:42::2/128 "
      "classid 1:a\n";
  const std::string u32Ifb =
      "filter add dev ifb-wg0 parent 1: protocol ip prio 1 u32 match ip src 10.8.0.2/32 classid "
      "1:a\n"
      "filter add dev ifb-wg0 parent 1: protocol ipv6 prio 2 u32 match ip6 src fd42:42:42::2/128 "
      "classid 1:a\n";
  // Without police, wg0's ingress only redirects each device's uploads to the ifb, where they are
  // shaped by the ifb's htb class. In the expected output, the redirect comes after the ifb's
  // class and filters.
  const std::string flowerRedirect =
      "filter add dev wg0 parent ffff: protocol ip prio 1 flower src_ip 10.8.0.2/32 action mirred "
      "egress redirect dev ifb-wg0\n"
      "filter add dev wg0 parent ffff: protocol ipv6 prio 2 flower src_ip fd42:42:42::2/128 "
      "action mirred egress redirect dev ifb-wg0\n";
  const std::string u32Redirect =
      "filter add dev wg0 parent ffff: protocol ip prio 1 u32 match ip src 10.8.0.2/32 action "
      "mirred egress redirect dev ifb-wg0\n"
      "filter add dev wg0 parent ffff: protocol ipv6 prio 2 u32 match ip6 src fd42:42:42::2/128 "
      "action mirred egress redirect dev ifb-wg0\n";
  struct Case {
    shaping::Kernel kernel;  // fq_codel, flower, police
    std::string want;
  } cases[] = {
      {{true, true, true}, roots + cls + leaf + flowerDown + flowerPolice},
      {{false, true, true}, roots + cls + flowerDown + flowerPolice},
      {{true, false, true}, roots + cls + leaf + u32Down + u32Police},
      {{false, false, true}, roots + cls + u32Down + u32Police},
      {{true, true, false},
       roots + ifbRoot + cls + leaf + flowerDown + ifbCls + ifbLeaf + flowerIfb + flowerRedirect},
      {{false, true, false},
       roots + ifbRoot + cls + flowerDown + ifbCls + flowerIfb + flowerRedirect},
      {{true, false, false},
       roots + ifbRoot + cls + leaf + u32Down + ifbCls + ifbLeaf + u32Ifb + u32Redirect},
      {{false, false, false}, roots + ifbRoot + cls + u32Down + ifbCls + u32Ifb + u32Redirect},
  };
  // One device with both caps and an IPv6 address, so every line kind appears in each case.
  const std::vector<Limit> one = {{"10.8.0.2", "fd42:42:42::2", 1000, 512}};
  for (const auto& c : cases) {
    // The kernel flags are printed as a list, so a failing case can be told apart.
    const std::string name = ::testing::PrintToString(
        std::vector<bool>{c.kernel.fqCodel, c.kernel.flower, c.kernel.police});
    EXPECT_EQ(batchOf(one, c.kernel), c.want) << name;
    // For a device with an upload cap, the ifb is needed exactly when police is missing.
    EXPECT_EQ(shaping::needsIfb(one, c.kernel), !c.kernel.police) << name;
  }
  // Without upload caps there is nothing for the ifb to do.
  const std::vector<Limit> downOnly = {{"10.8.0.2", "", 1000, 0}};
  // Even a kernel with none of the three kinds gets no ifb lines when no upload is capped.
  EXPECT_EQ(batchOf(downOnly, {false, false, false}),
            roots + cls +
                "filter add dev wg0 parent 1: protocol ip prio 1 u32 match ip dst 10.8.0.2/32 "
                "classid 1:a\n");
  EXPECT_FALSE(shaping::needsIfb(downOnly, {false, false, false}));
}

// A value of zero or below, or none, counts as no cap. When both values are caps, the lower one
// wins, and the result is 0 when neither is a cap. For example, own 5000 under package 1000 gives
// 1000, own -1 under package 1000 gives 1000, and own 7 under package -5 gives 7.
TEST(ShapingEffective, Rule) {
  struct Case {
    std::optional<int> own, package;
    int want;
  } cases[] = {
      {500, 1000, 500},
      {5000, 1000, 1000},
      {0, 1000, 1000},
      {std::nullopt, 1000, 1000},
      {1000, 1000, 1000},
      {500, 0, 500},
      {500, std::nullopt, 500},
      {0, 0, 0},
      {std::nullopt, 0, 0},
      {std::nullopt, std::nullopt, 0},
      {-1, 1000, 1000},
      {-1, std::nullopt, 0},
      {7, -5, 7},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shaping::effective(c.own, c.package), c.want)
        << ::testing::PrintToString(c.own) << " " << ::testing::PrintToString(c.package);
}

// Devices, accounts and packages inserted directly.
class Shaping : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Runs only when the base setup left a usable database.
    migrate();
  }
  // Maps a missing value to SQL NULL and a present one to a 64-bit integer parameter.
  static store::Param opt(std::optional<int> v) {
    return v ? store::Param(static_cast<long long>(*v)) : store::Param(nullptr);
  }
  // Name is "p" plus the first 8 characters of the new id; the function returns the package id.
  std::string package(int down, int up) {
    std::string id = newUuid();
    db().exec(
        "INSERT INTO packages (id, name, down_kbps, up_kbps) VALUES (?, ?, ?, ?)",
        {id, "p" + id.substr(0, 8), static_cast<long long>(down), static_cast<long long>(up)});
    return id;
  }
  // An empty packageId gives an account with a NULL package_id.
  std::string account(const std::string& packageId) {
    std::string id = newUuid();
    db().exec(
        "INSERT INTO accounts (id, username, email, password, package_id) VALUES (?, ?, ?, '', ?)",
        {id, "a" + id.substr(0, 8), id + "@example.com",
         packageId.empty() ? store::Param(nullptr) : store::Param(packageId)});
    return id;
  }
  // An empty accountId or address6 is stored as NULL. The name is "d" plus the address, and
  // missing caps are stored as NULL.
  void device(const std::string& address, const std::string& accountId, std::optional<int> down,
              std::optional<int> up, const std::string& address6 = "",
              const std::string& state = "enable") {
    // A 36-character uuid doubled and cut to 44 characters serves as all three keys.
    std::string id = newUuid(), key = (id + id).substr(0, 44);
    db().exec(
        "INSERT INTO devices (id, account_id, name, address, address6, public_key, private_key,"
        " preshared_key, state, down_kbps, up_kbps) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {id, accountId.empty() ? store::Param(nullptr) : store::Param(accountId), "d" + address,
         address, address6.empty() ? store::Param(nullptr) : store::Param(address6), key, key, key,
         state, opt(down), opt(up)});
  }
};

// The rule as SQL and as C++ must agree everywhere, or the device list would
// show speeds the tree does not apply.
TEST_F(Shaping, SqlRuleMatchesCpp) {
  // Covers NULL, negative, zero and positive values on both sides: 49 pairs.
  const std::optional<int> values[] = {std::nullopt, -1, 0, 1, 500, 1000, 5000};
  for (auto own : values) {
    for (auto pkg : values) {
      auto lit = [](std::optional<int> v) { return v ? std::to_string(*v) : std::string("NULL"); };
      // effectiveSql builds an SQL expression from two SQL operands. The database evaluates it,
      // and its text must match the C++ result followed by the newline that text() appends.
      EXPECT_EQ(text("SELECT " + shaping::effectiveSql(lit(own), lit(pkg))),
                std::to_string(shaping::effective(own, pkg)) + "\n")
          << lit(own) << " under " << lit(pkg);
    }
  }
}

TEST_F(Shaping, LimitsFollowTheRuleOnRealRows) {
  struct Case {
    std::string address;
    std::optional<int> own;
    std::optional<int> package;  // nullopt: an account without a package
    int want;                    // 0: left out
  } cases[] = {
      {"10.8.0.2", 500, 1000, 500},
      {"10.8.0.3", 5000, 1000, 1000},
      {"10.8.0.4", 0, 1000, 1000},
      {"10.8.0.5", std::nullopt, 1000, 1000},
      {"10.8.0.6", 500, 0, 500},
      {"10.8.0.7", 500, std::nullopt, 500},
      {"10.8.0.8", 0, 0, 0},
      {"10.8.0.9", std::nullopt, 0, 0},
      {"10.8.0.10", std::nullopt, std::nullopt, 0},
  };
  std::vector<Limit> want;
  for (const auto& c : cases) {
    // The package has the same value for down and up; without a package, the account's package_id
    // is NULL.
    std::string acc = account(c.package ? package(*c.package, *c.package) : "");
    // The same case in both directions, so each column goes through the rule.
    device(c.address, acc, c.own, c.own);
    // Devices whose effective cap is 0 are left out of limits. None of these devices has an IPv6
    // address.
    if (c.want) want.push_back({c.address, "", c.want, c.want});
    EXPECT_EQ(shaping::effective(c.own, c.package), c.want) << c.address;
  }
  // The expected order is numeric by address, with .10 after .9.
  EXPECT_EQ(shaping::limits(db()), want);
}

TEST_F(Shaping, LimitsSelectionAndOrder) {
  std::string capped = account(package(10000, 2000));
  // Inserted out of order: text order would put .10 and .100 before .9.
  device("10.8.0.100", capped, std::nullopt, std::nullopt);
  device("10.8.0.9", capped, std::nullopt, std::nullopt, "fd42:42:42::9");
  device("10.8.0.10", "", 300, std::nullopt);  // no account: own caps only
  // Neither the device nor any package gives a cap, so this device is left out.
  device("10.8.0.11", "", std::nullopt, std::nullopt);
  // The package caps this device, but a disabled device is left out.
  device("10.8.0.12", capped, std::nullopt, std::nullopt, "", "disable");
  // An effective download of 0 does not drop the device while its upload cap of 700 holds.
  device("10.8.0.13", account(package(0, 700)), 0, std::nullopt);
  EXPECT_EQ(shaping::limits(db()), (std::vector<Limit>{{"10.8.0.9", "fd42:42:42::9", 10000, 2000},
                                                       {"10.8.0.10", "", 300, 0},
                                                       {"10.8.0.13", "", 0, 700},
                                                       {"10.8.0.100", "", 10000, 2000}}));
}

// A process that started and exited with `status`, printing `out`.
proc::Output said(int status, std::string out = "") {
  proc::Output o;
  o.started = true;
  o.status = status;
  o.out = std::move(out);
  return o;
}

// Signal deaths are reported as status 128 + signal with the signaled flag set.
proc::Output killed(int signal, std::string out = "") {
  proc::Output o = said(128 + signal, std::move(out));
  o.signaled = true;
  return o;
}

// A process that never started: started stays false and err holds the reason.
proc::Output notStarted(std::string why) {
  proc::Output o;
  o.err = std::move(why);
  return o;
}

// tc's answers to the probe batch, as kernels give them: nothing to delete
// and no ifb, on a kernel with every kind and on this rig's.
const std::string kNothingToDelete =
    "Error: Cannot delete qdisc with handle of zero.\nCommand failed -:1\n"
    "Error: Invalid handle.\nCommand failed -:2\n";
const std::string kNoIfb = "Cannot find device \"ifb-wg0\"\nCommand failed -:3\n";
const std::string kIfbWithoutTree =
    "Error: Cannot delete qdisc with handle of zero.\nCommand failed -:3\n";
const std::string kRigLacks =
    "Error: Specified qdisc kind is unknown.\nCommand failed -:4\n"
    "Error: Cannot delete qdisc with handle of zero.\nCommand failed -:5\n"
    "Error: TC classifier not found.\nWe have an error talking to the kernel\n"
    "Command failed -:7\n"
    "Error: Failed to load TC action module.\nWe have an error talking to the kernel\n"
    "Command failed -:8\n"
    "Error: TC classifier not found.\nWe have an error talking to the kernel\n"
    "Command failed -:9\n";
// Even a kernel with every kind exits 1, since deleting trees that are not there fails.
const proc::Output kFullKernel = said(1, kNothingToDelete + kNoIfb);
const proc::Output kRigKernel = said(1, kNothingToDelete + kNoIfb + kRigLacks);

TEST(ShapingProbe, ReadsTheKernelFromTcsAnswer) {
  const std::string fqCodelOnly =
      "Error: Specified qdisc kind is unknown.\nCommand failed -:4\n"
      "Error: Cannot delete qdisc with handle of zero.\nCommand failed -:5\n";
  // police through flower when u32 is missing: police is there.
  const std::string noU32 = "Error: TC classifier not found.\nCommand failed -:8\n";
  struct Case {
    const char* name;
    proc::Output answer;
    shaping::Probe want;
  } cases[] = {
      {"every kind, no tree", kFullKernel, {{true, true, true}, false}},
      {"every line passed: a tree and the ifb's", said(0), {{true, true, true}, true}},
      {"this rig", kRigKernel, {{false, false, false}, false}},
      {"this rig, ifb left over",
       said(1, kNothingToDelete + kIfbWithoutTree + kRigLacks),
       {{false, false, false}, true}},
      {"no fq_codel", said(1, kNoIfb + fqCodelOnly), {{false, true, true}, false}},
      {"no u32", said(1, kNoIfb + noU32), {{true, true, true}, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(shaping::readProbe(c.answer), c.want) << c.name;

  // When no "Command failed -:N" line can be tied to the failure, the error names the whole batch
  // call, then the reason (the exec error, "signal N" or "exit status N"), then the output with
  // its trailing newline removed.
  struct Broken {
    const char* name;
    proc::Output answer;
    std::string want;
  } broken[] = {
      {"tc missing", notStarted("exec: \"tc\": executable file not found in /usr/sbin"),
       "tc -force -batch -: exec: \"tc\": executable file not found in /usr/sbin"},
      {"a signal", killed(9, "Command failed -:1\n"),
       "tc -force -batch -: signal 9: Command failed -:1"},
      {"no line to blame", said(1, "Cannot open \"-\"\n"),
       "tc -force -batch -: exit status 1: Cannot open \"-\""},
  };
  for (const auto& c : broken) {
    try {
      shaping::readProbe(c.answer);
      ADD_FAILURE() << c.name;
    } catch (const shaping::Error& e) {
      EXPECT_EQ(e.what(), c.want) << c.name;
    }
  }
}

// Stands in for tc and ip, recording what would have run.
struct FakeSystem {
  // The answer to whether the interface is up; false makes apply and ensure do nothing.
  bool up = true;
  proc::Output probeAnswer = kFullKernel;
  proc::Output reply = said(0);    // to the building batch
  proc::Output ipReply = said(0);  // to each ip batch
  std::vector<std::string> batches, ips;
  int shows = 0;
  // The default listing holds wg0's htb root and ingress, which ensure treats as a whole tree.
  proc::Output shown = said(0,
                            "qdisc htb 1: dev wg0 root refcnt 2 r2q 10 default 0\n"
                            "qdisc ingress ffff: dev wg0 parent ffff:fff1 ----------------\n");
  shaping::Ops ops() {
    return {[this](const std::string& b) {
              batches.push_back(b);
              // Only the exact probe text gets probeAnswer; any other tc batch counts as the
              // building batch and gets reply.
              return b == probeText() ? probeAnswer : reply;
            },
            [this] { return up; },
            [this] {
              shows++;
              return shown;
            },
            [this](const std::string& b) {
              ips.push_back(b);
              return ipReply;
            }};
  }
  static std::string probeText() { return shaping::batchText(shaping::probeCommands()); }
};

// The ip batch that makes the ifb and brings it up.
const std::string kIfbUp =
    "link add name ifb-wg0 type ifb\nlink set dev ifb-wg0 txqueuelen 1000 up\n";
const std::string kIfbDelete = "link del dev ifb-wg0\n";

// One probe, then one batch for the tree the kernel can carry; ip only to
// make the ifb or to remove one no longer used.
TEST_F(Shaping, ApplyBuildsTheTreeTheKernelCanCarry) {
  // The same device with and without an upload cap.
  const Limit both = {"10.8.0.2", "", 10000, 2000}, downOnly = {"10.8.0.2", "", 10000, 0};
  // A kernel with none of fq_codel, flower or police, matching the kRigKernel probe answer.
  const shaping::Kernel rig = {false, false, false};
  struct Case {
    const char* name;
    proc::Output probe;
    std::optional<Limit> capped;
    std::string build;  // "" when no building batch runs
    std::vector<std::string> ips;
  } cases[] = {
      {"every kind", kFullKernel, both, batchOf({both}), {}},
      {"this rig", kRigKernel, both, batchOf({both}, rig), {kIfbUp}},
      {"this rig, download only, ifb left over",
       said(1, kNothingToDelete + kIfbWithoutTree + kRigLacks),
       downOnly,
       batchOf({downOnly}, rig),
       {kIfbDelete}},
      {"every kind, ifb left over", said(0), both, batchOf({both}), {kIfbDelete}},
      {"nothing capped", kRigKernel, std::nullopt, "", {}},
      {"nothing capped, ifb left over",
       said(1, kNothingToDelete + kIfbWithoutTree + kRigLacks),
       std::nullopt,
       "",
       {kIfbDelete}},
  };
  for (const auto& c : cases) {
    // Each case starts with no devices, so only its own capped device exists.
    db().exec("DELETE FROM devices");
    // The device has no account, so its own caps alone set the limit.
    if (c.capped) device(c.capped->address, "", c.capped->down, c.capped->up);
    FakeSystem sys;
    sys.probeAnswer = c.probe;
    shaping::apply(db(), sys.ops());
    std::vector<std::string> want = {FakeSystem::probeText()};
    if (!c.build.empty()) want.push_back(c.build);
    EXPECT_EQ(sys.batches, want) << c.name;
    EXPECT_EQ(sys.ips, c.ips) << c.name;
  }
}

TEST_F(Shaping, ApplyFailures) {
  device("10.8.0.2", account(package(10000, 2000)), std::nullopt, std::nullopt);
  struct Case {
    const char* name;
    proc::Output reply;
    std::string want;  // "" when apply succeeds
  } cases[] = {
      {"a later line",
       said(1,
            "Error: Specified qdisc kind is unknown.\nCommand failed -:4\n"
            "Error: TC classifier not found.\nWe have an error talking to the kernel\n"
            "Command failed -:5\nCommand failed -:6\n"),
       "tc qdisc add dev wg0 parent 1:a handle a: fq_codel: exit status 1: "
       "Error: Specified qdisc kind is unknown.\nCommand failed -:4 (and 2 later failing lines)"},
      {"the first line", said(1, "RTNETLINK answers: File exists\nCommand failed -:1\n"),
       "tc qdisc add dev wg0 root handle 1: htb default 0: exit status 1: "
       "RTNETLINK answers: File exists\nCommand failed -:1"},
      {"no line to blame", said(1, "Cannot open \"-\"\n"),
       "tc -force -batch -: exit status 1: Cannot open \"-\""},
      {"a signal", killed(9, "Command failed -:1\n"),
       "tc -force -batch -: signal 9: Command failed -:1"},
      {"tc missing", notStarted("exec: \"tc\": executable file not found in /usr/sbin"),
       "tc -force -batch -: exec: \"tc\": executable file not found in /usr/sbin"},
  };
  for (const auto& c : cases) {
    FakeSystem sys;
    sys.reply = c.reply;
    std::string got;
    try {
      shaping::apply(db(), sys.ops());
    } catch (const shaping::Error& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.want) << c.name;
    // Whatever the failure, apply runs exactly the probe and one building batch, with no retry.
    EXPECT_EQ(sys.batches.size(), 2u) << c.name;
  }
}

TEST_F(Shaping, ApplyStopsWhenTheIfbCannotBeMade) {
  device("10.8.0.2", account(package(10000, 2000)), std::nullopt, std::nullopt);
  struct Case {
    const char* name;
    proc::Output ip;
    std::string want;  // "" when apply builds
  } cases[] = {
      {"ifb there already", said(1, "RTNETLINK answers: File exists\nCommand failed -:1\n"), ""},
      {"no ifb module",
       said(1,
            "Error: Unknown device type.\nCommand failed -:1\n"
            "Cannot find device \"ifb-wg0\"\nCommand failed -:2\n"),
       "ip link set dev ifb-wg0 txqueuelen 1000 up: exit status 1: Cannot find device \"ifb-wg0\"\n"
       "Command failed -:2"},
      {"ip missing", notStarted("exec: \"ip\": executable file not found in /usr/sbin"),
       "ip -force -batch -: exec: \"ip\": executable file not found in /usr/sbin"},
  };
  for (const auto& c : cases) {
    FakeSystem sys;
    // The rig kernel with an upload cap needs an ifb, so apply always tries to make one.
    sys.probeAnswer = kRigKernel;
    sys.ipReply = c.ip;
    std::string got;
    try {
      shaping::apply(db(), sys.ops());
    } catch (const shaping::Error& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.want) << c.name;
    // The ifb batch runs once in every case.
    EXPECT_EQ(sys.ips, std::vector<std::string>{kIfbUp}) << c.name;
    // Nothing is redirected to an ifb that is not there.
    EXPECT_EQ(sys.batches.size(), c.want.empty() ? 2u : 1u) << c.name;
  }
}

TEST_F(Shaping, ApplyDoesNothingWhileTheInterfaceIsDown) {
  // Not even the database is read: a broken table goes unnoticed.
  db().exec("DROP TABLE device_traffic, device_sessions, devices");
  FakeSystem sys;
  sys.up = false;
  // ensure, like apply, returns quietly without touching the dropped tables.
  EXPECT_NO_THROW(shaping::apply(db(), sys.ops()));
  EXPECT_NO_THROW(shaping::ensure(db(), sys.ops()));
  EXPECT_TRUE(sys.batches.empty());
  // While the interface is down, ensure does not even list the qdiscs.
  EXPECT_EQ(sys.shows, 0);
}

// With the interface up, the missing tables make both calls throw before any probe, batch or qdisc
// listing.
TEST_F(Shaping, DatabaseErrorsComeBeforeTc) {
  db().exec("DROP TABLE device_traffic, device_sessions, devices");
  FakeSystem sys;
  EXPECT_THROW(shaping::apply(db(), sys.ops()), store::DbError);
  EXPECT_THROW(shaping::ensure(db(), sys.ops()), store::DbError);
  EXPECT_TRUE(sys.batches.empty());
  EXPECT_EQ(sys.shows, 0);
}

// A batch line is parsed by tc, not passed as arguments: an address that
// would read as several words or a comment must never reach it.
// A stored address that is no tunnel address (a restore, a hand edit) would
// be a word tc reads otherwise: its device is left out of the batch and
// named, and the other devices keep their caps.
TEST_F(Shaping, ApplyLeavesOutWordsTcWouldReinterpret) {
  // One package with a download cap of 1000 covers both devices.
  std::string pkg = account(package(1000, 0));
  device("10.8.0.2", pkg, std::nullopt, std::nullopt);
  device("10.8.0.3", pkg, std::nullopt, std::nullopt);
  // text() ends its value with a newline, which pop_back removes to leave the bare id.
  std::string id = text("SELECT id FROM devices WHERE address = '10.8.0.2'");
  id.pop_back();
  // A newline that would start a second tc line, a space before a hash, quotes and a trailing
  // backslash.
  for (const char* address6 :
       {"fd42::2\nqdisc del dev wg0 root", "fd42::2 #", "\"fd42::2\"", "fd42::2\\"}) {
    db().exec("UPDATE devices SET address6 = ? WHERE id = ?", {std::string(address6), id});
    FakeSystem sys;
    // Cleared before each run, so the report holds only this apply's device.
    skipped::clear();
    EXPECT_NO_THROW(shaping::apply(db(), sys.ops())) << address6;
    // The probe and the building batch still run: one bad address does not stop apply.
    ASSERT_EQ(sys.batches.size(), 2u) << address6;
    // Both of the device's addresses are gone from the batch, while the other device keeps its
    // lines.
    EXPECT_EQ(sys.batches[1].find("fd42::2"), std::string::npos) << sys.batches[1];
    EXPECT_EQ(sys.batches[1].find("10.8.0.2"), std::string::npos) << sys.batches[1];
    EXPECT_NE(sys.batches[1].find("10.8.0.3"), std::string::npos) << sys.batches[1];
    EXPECT_EQ(skipped::report(), "left out of wg0's speed caps: devices id " + id +
                                     " (IPv6 address outside the tunnel prefix)");
  }
  // Cleared again so no report carries over into other tests.
  skipped::clear();
}

TEST_F(Shaping, EnsureRebuildsOnlyAMissingTree) {
  const std::string htb = "qdisc htb 1: dev wg0 root refcnt 2 r2q 10 default 0\n",
                    ingress = "qdisc ingress ffff: dev wg0 parent ffff:fff1 ----------------\n",
                    ifbHtb = "qdisc htb 1: dev ifb-wg0 root refcnt 2 r2q 10 default 0\n",
                    ifbBare = "qdisc pfifo_fast 0: dev ifb-wg0 root refcnt 2 bands 3\n",
                    other =
                        "qdisc htb 1: dev eth0 root refcnt 2\n"
                        "qdisc ingress ffff: dev eth0 parent ffff:fff1\n";
  // A failed listing counts as a missing tree.
  const proc::Output failed = said(1, "Cannot find device \"wg0\"\n");
  struct Case {
    const char* name;
    int down, up;  // the package's caps
    proc::Output shown;
    int shows, batches;  // batches: 2 when rebuilt (the probe and the tree)
  } cases[] = {
      {"tree present", 1000, 0, said(0, htb + ingress), 1, 0},
      {"no ingress", 1000, 0, said(0, htb), 1, 2},
      {"no htb", 1000, 0, said(0, ingress), 1, 2},
      {"only another device's", 1000, 0, said(0, other), 1, 2},
      {"show fails", 1000, 0, failed, 1, 2},
      {"nothing capped", 0, 0, said(0, ingress), 0, 0},
      {"uploads policed: no ifb", 0, 500, said(0, htb + ingress), 1, 0},
      {"uploads on the ifb", 0, 500, said(0, htb + ingress + ifbHtb), 1, 0},
      {"the ifb lost its tree", 0, 500, said(0, htb + ingress + ifbBare), 1, 2},
      {"ifb left over, no uploads capped", 1000, 0, said(0, htb + ingress + ifbBare), 1, 0},
  };
  // ensure runs a rebuild only when wg0's htb root or its ingress is missing from the listing,
  // when the listing fails, or when an upload cap is set and an ifb shows up without an htb root.
  // Lines for other devices do not count. With nothing capped, the listing is not even read.
  for (const auto& c : cases) {
    db().exec("DELETE FROM devices");
    device("10.8.0.2", account(package(c.down, c.up)), std::nullopt, std::nullopt);
    FakeSystem sys;
    sys.shown = c.shown;
    shaping::ensure(db(), sys.ops());
    EXPECT_EQ(sys.shows, c.shows) << c.name;
    // ASSERT, so that batches[1] below exists whenever a rebuild is expected.
    ASSERT_EQ(sys.batches.size(), static_cast<size_t>(c.batches)) << c.name;
    if (c.batches) {
      // With the default full-kernel probe answer, the rebuild is the same batch apply would
      // build.
      EXPECT_EQ(sys.batches[1], batchOf({{"10.8.0.2", "", c.down, c.up}})) << c.name;
    }
  }
  // A rebuild that fails is reported like apply's.
  device("10.8.0.3", account(package(1000, 0)), std::nullopt, std::nullopt);
  FakeSystem sys;
  sys.shown = said(0, ingress);
  // The listing lacks the htb root, so ensure rebuilds, and its failing batch throws
  // shaping::Error.
  sys.reply = said(1, "Error: Specified qdisc kind is unknown.\nCommand failed -:4\n");
  EXPECT_THROW(shaping::ensure(db(), sys.ops()), shaping::Error);
}

}  // namespace
}  // namespace quorix::testing
