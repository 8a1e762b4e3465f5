// The speed caps: which devices are capped at what speed, the tc batch that
// builds the tree, and when apply and ensure run it.
#include <gtest/gtest.h>

#include "core/uuid.h"
#include "shaping/shaping.h"
#include "support/rig.h"

namespace quorix::testing {
namespace {

using shaping::Limit;

std::string batchOf(const std::vector<Limit>& limits) {
  return shaping::batchText(shaping::commands(limits));
}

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
  EXPECT_TRUE(shaping::commands({}).empty());
  EXPECT_EQ(shaping::batchText({}), "");
}

TEST(ShapingCommands, ClassNumbersAreHexPositions) {
  std::vector<Limit> many(300, Limit{"10.8.0.9", "", 100, 0});
  auto cmds = shaping::commands(many);
  // Two root lines, then three per device.
  auto classOf = [&](size_t i) { return cmds.at(2 + 3 * i).at(7); };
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
    ASSERT_EQ(cmds.size(), 3u);
    EXPECT_EQ(cmds[2].at(17), "burst");
    EXPECT_EQ(cmds[2].at(18), c.burst) << c.up;
  }
}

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
    migrate();
  }
  static store::Param opt(std::optional<int> v) {
    return v ? store::Param(static_cast<long long>(*v)) : store::Param(nullptr);
  }
  std::string package(int down, int up) {
    std::string id = newUuid();
    db().exec(
        "INSERT INTO packages (id, name, down_kbps, up_kbps) VALUES (?, ?, ?, ?)",
        {id, "p" + id.substr(0, 8), static_cast<long long>(down), static_cast<long long>(up)});
    return id;
  }
  std::string account(const std::string& packageId) {
    std::string id = newUuid();
    db().exec(
        "INSERT INTO accounts (id, username, email, password, package_id) VALUES (?, ?, ?, '', ?)",
        {id, "a" + id.substr(0, 8), id + "@example.com",
         packageId.empty() ? store::Param(nullptr) : store::Param(packageId)});
    return id;
  }
  void device(const std::string& address, const std::string& accountId, std::optional<int> down,
              std::optional<int> up, const std::string& address6 = "",
              const std::string& state = "enable") {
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
  const std::optional<int> values[] = {std::nullopt, -1, 0, 1, 500, 1000, 5000};
  for (auto own : values) {
    for (auto pkg : values) {
      auto lit = [](std::optional<int> v) { return v ? std::to_string(*v) : std::string("NULL"); };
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
    std::string acc = account(c.package ? package(*c.package, *c.package) : "");
    // The same case in both directions, so each column goes through the rule.
    device(c.address, acc, c.own, c.own);
    if (c.want) want.push_back({c.address, "", c.want, c.want});
    EXPECT_EQ(shaping::effective(c.own, c.package), c.want) << c.address;
  }
  EXPECT_EQ(shaping::limits(db()), want);
}

TEST_F(Shaping, LimitsSelectionAndOrder) {
  std::string capped = account(package(10000, 2000));
  // Inserted out of order: text order would put .10 and .100 before .9.
  device("10.8.0.100", capped, std::nullopt, std::nullopt);
  device("10.8.0.9", capped, std::nullopt, std::nullopt, "fd42:42:42::9");
  device("10.8.0.10", "", 300, std::nullopt);  // no account: own caps only
  device("10.8.0.11", "", std::nullopt, std::nullopt);
  device("10.8.0.12", capped, std::nullopt, std::nullopt, "", "disable");
  device("10.8.0.13", account(package(0, 700)), 0, std::nullopt);
  EXPECT_EQ(shaping::limits(db()), (std::vector<Limit>{{"10.8.0.9", "fd42:42:42::9", 10000, 2000},
                                                       {"10.8.0.10", "", 300, 0},
                                                       {"10.8.0.13", "", 0, 700},
                                                       {"10.8.0.100", "", 10000, 2000}}));
}

proc::Output said(int status, std::string out = "") {
  proc::Output o;
  o.started = true;
  o.status = status;
  o.out = std::move(out);
  return o;
}

proc::Output killed(int signal, std::string out = "") {
  proc::Output o = said(128 + signal, std::move(out));
  o.signaled = true;
  return o;
}

proc::Output notStarted(std::string why) {
  proc::Output o;
  o.err = std::move(why);
  return o;
}

// Stands in for tc and ip, recording what would have run.
struct FakeSystem {
  bool up = true;
  proc::Output reply = said(0);
  proc::Output shown =
      said(0, "qdisc htb 1: root refcnt 2\nqdisc ingress ffff: parent ffff:fff1\n");
  std::vector<std::string> batches;
  int shows = 0;
  shaping::Ops ops() {
    return {[this](const std::string& b) {
              batches.push_back(b);
              return reply;
            },
            [this] { return up; },
            [this] {
              shows++;
              return shown;
            }};
  }
};

const std::string kDeletes = "qdisc del dev wg0 root\nqdisc del dev wg0 ingress\n";

TEST_F(Shaping, ApplyRunsOneBatch) {
  device("10.8.0.2", account(package(10000, 2000)), std::nullopt, std::nullopt);
  FakeSystem sys;
  shaping::apply(db(), sys.ops());
  ASSERT_EQ(sys.batches.size(), 1u);
  EXPECT_EQ(sys.batches[0],
            kDeletes +
                "qdisc add dev wg0 root handle 1: htb default 0\n"
                "qdisc add dev wg0 handle ffff: ingress\n"
                "class add dev wg0 parent 1: classid 1:a htb rate 10000kbit ceil 10000kbit\n"
                "qdisc add dev wg0 parent 1:a handle a: fq_codel\n"
                "filter add dev wg0 parent 1: protocol ip prio 1 flower dst_ip 10.8.0.2/32 "
                "classid 1:a\n"
                "filter add dev wg0 parent ffff: protocol ip prio 1 flower src_ip 10.8.0.2/32 "
                "action police rate 2000kbit burst 65536 conform-exceed drop\n");
}

TEST_F(Shaping, ApplyWithNothingCappedOnlyDeletes) {
  device("10.8.0.2", account(package(0, 0)), std::nullopt, std::nullopt);
  FakeSystem sys;
  // tc reports both deletes failing when there is no tree: that is success.
  sys.reply = said(1,
                   "Error: Cannot delete qdisc with handle of zero.\nCommand failed -:1\n"
                   "Error: Cannot find specified qdisc on specified device.\nCommand failed -:2\n");
  shaping::apply(db(), sys.ops());
  EXPECT_EQ(sys.batches, std::vector<std::string>{kDeletes});
}

TEST_F(Shaping, ApplyDoesNothingWhileTheInterfaceIsDown) {
  // Not even the database is read: a broken table goes unnoticed.
  db().exec("DROP TABLE device_traffic, device_sessions, devices");
  FakeSystem sys;
  sys.up = false;
  EXPECT_NO_THROW(shaping::apply(db(), sys.ops()));
  EXPECT_NO_THROW(shaping::ensure(db(), sys.ops()));
  EXPECT_TRUE(sys.batches.empty());
  EXPECT_EQ(sys.shows, 0);
}

TEST_F(Shaping, DatabaseErrorsComeBeforeTc) {
  db().exec("DROP TABLE device_traffic, device_sessions, devices");
  FakeSystem sys;
  EXPECT_THROW(shaping::apply(db(), sys.ops()), store::DbError);
  EXPECT_THROW(shaping::ensure(db(), sys.ops()), store::DbError);
  EXPECT_TRUE(sys.batches.empty());
  EXPECT_EQ(sys.shows, 0);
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
            "Error: Cannot find specified qdisc on specified device.\nCommand failed -:2\n"
            "Error: Specified qdisc kind is unknown.\nCommand failed -:6\n"
            "Error: TC classifier not found.\nWe have an error talking to the kernel\n"
            "Command failed -:7\nCommand failed -:8\n"),
       "tc qdisc add dev wg0 parent 1:a handle a: fq_codel: exit status 1: "
       "Error: Specified qdisc kind is unknown.\nCommand failed -:6 (and 2 later failing lines)"},
      {"the first added line", said(1, "RTNETLINK answers: File exists\nCommand failed -:3\n"),
       "tc qdisc add dev wg0 root handle 1: htb default 0: exit status 1: "
       "RTNETLINK answers: File exists\nCommand failed -:3"},
      {"no line to blame", said(1, "Cannot open \"-\"\n"),
       "tc -force -batch -: exit status 1: Cannot open \"-\""},
      {"a signal", killed(9, "Command failed -:1\n"),
       "tc -force -batch -: signal 9: Command failed -:1"},
      {"tc missing", notStarted("exec: \"tc\": executable file not found in /usr/sbin"),
       "tc -force -batch -: exec: \"tc\": executable file not found in /usr/sbin"},
      {"only the deletes", said(1, "Command failed -:1\nCommand failed -:2\n"), ""},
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
    EXPECT_EQ(sys.batches.size(), 1u) << c.name;
  }
}

// A batch line is parsed by tc, not passed as arguments: an address that
// would read as several words or a comment must never reach it.
TEST_F(Shaping, ApplyRefusesWordsTcWouldReinterpret) {
  device("10.8.0.2", account(package(1000, 0)), std::nullopt, std::nullopt);
  for (const char* address6 :
       {"fd42::2\nqdisc del dev wg0 root", "fd42::2 #", "\"fd42::2\"", "fd42::2\\"}) {
    db().exec("UPDATE devices SET address6 = ?", {std::string(address6)});
    FakeSystem sys;
    EXPECT_THROW(shaping::apply(db(), sys.ops()), shaping::Error) << address6;
    EXPECT_TRUE(sys.batches.empty()) << address6;
  }
}

TEST_F(Shaping, EnsureRebuildsOnlyAMissingTree) {
  const proc::Output both = said(0, "qdisc htb 1: root\nqdisc ingress ffff: parent ffff:fff1\n");
  const proc::Output noIngress = said(0, "qdisc htb 1: root refcnt 2\n");
  const proc::Output noHtb = said(0, "qdisc ingress ffff: parent ffff:fff1\n");
  const proc::Output failed = said(1, "Cannot find device \"wg0\"\n");
  struct Case {
    const char* name;
    bool capped;
    proc::Output shown;
    int shows, batches;
  } cases[] = {
      {"tree present", true, both, 1, 0},     {"no ingress", true, noIngress, 1, 1},
      {"no htb", true, noHtb, 1, 1},          {"show fails", true, failed, 1, 1},
      {"nothing capped", false, noHtb, 0, 0},
  };
  for (const auto& c : cases) {
    db().exec("DELETE FROM devices");
    device("10.8.0.2", account(package(c.capped ? 1000 : 0, 0)), std::nullopt, std::nullopt);
    FakeSystem sys;
    sys.shown = c.shown;
    shaping::ensure(db(), sys.ops());
    EXPECT_EQ(sys.shows, c.shows) << c.name;
    ASSERT_EQ(sys.batches.size(), static_cast<size_t>(c.batches)) << c.name;
    if (c.batches) {
      EXPECT_EQ(sys.batches[0], kDeletes + batchOf({{"10.8.0.2", "", 1000, 0}})) << c.name;
    }
  }
  // A rebuild that fails is reported like apply's.
  device("10.8.0.3", account(package(1000, 0)), std::nullopt, std::nullopt);
  FakeSystem sys;
  sys.shown = noHtb;
  sys.reply = said(1, "Error: Specified qdisc kind is unknown.\nCommand failed -:6\n");
  EXPECT_THROW(shaping::ensure(db(), sys.ops()), shaping::Error);
}

}  // namespace
}  // namespace quorix::testing
