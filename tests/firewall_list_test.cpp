// The port toggles and the global IP list against a real database, with the
// kernel load replaced by a recorder (the live side has its own tests).
#include <gtest/gtest.h>

#include "core/file.h"
#include "firewall/firewall.h"
#include "support/rig.h"

namespace quorix::testing {
namespace {

// Fixture on a migrated database whose ruleset load only counts calls in loads_, and throws
// firewall::Error while failLoad_ is set.
class FirewallList : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    migrate();
    // Saves the global hook so TearDown can put it back, rather than leaving behind a lambda that
    // points at a destroyed fixture.
    defaultLoad_ = firewall::loadRuleset;
    firewall::loadRuleset = [this](const std::string&) {
      loads_++;
      if (failLoad_) throw firewall::Error("nft -f: injected");
    };
  }
  void TearDown() override {
    // Restores only when SetUp got as far as saving the hook.
    if (defaultLoad_) firewall::loadRuleset = defaultLoad_;
    DbTest::TearDown();
  }

  // "ok", or the key the command layer would report, with its message.
  template <class F>
  std::string outcome(F f) {
    try {
      f();
    } catch (const std::exception& e) {
      // Maps any exception to the code, key and message the command layer would show.
      AppError a = firewall::resolveError(e);
      return a.code() + " " + a.key() + ": " + a.msg();
    }
    return "ok";
  }
  void store(const std::string& ip, const std::string& action) {
    // Inserts directly with a UUID() id: no validation and no reload, so odd or legacy texts can
    // be planted.
    db().exec("INSERT INTO firewall_ips (id, ip, action) VALUES (UUID(), ?, ?)", {ip, action});
  }
  std::string ips() {
    // IFNULL shows a missing note as the word NULL.
    return text("SELECT ip, action, IFNULL(note, 'NULL') FROM firewall_ips ORDER BY ip");
  }
  std::string ports() { return text("SELECT name, enabled FROM firewall_ports ORDER BY name"); }

  int loads_ = 0;
  bool failLoad_ = false;

 private:
  std::function<void(const std::string&)> defaultLoad_;
};

const std::string kLockOut =
    "validation_error firewall_would_lock_out_self: this change would block your own current "
    "connection \u2014 add your IP to the allow list first";
const std::string kOverlaps =
    "validation_error firewall_ip_overlaps: this address range overlaps an existing rule with the "
    "same action";
const std::string kExists =
    "validation_error firewall_ip_already_exists: this IP address already has a rule";
const std::string kInvalidIp =
    "validation_error invalid_ip: must be a valid IP address or CIDR block";
const std::string kInvalidAction =
    "validation_error invalid_action: action must be \"allow\" or \"deny\"";

// Each case starts from the same four rules; accepted texts are stored normalised, with host bits
// cleared, lowercase hex, /128 dropped and IPv4-mapped hosts reduced to IPv4.
TEST_F(FirewallList, AddIP) {
  struct Case {
    std::string ip, action, currentIp;
    std::string want;    // outcome
    std::string stored;  // the new rule's text when accepted
  } cases[] = {
      {"10.0.0.5/24", "allow", "", "ok", "10.0.0.0/24"},
      {"2001:DB8:5::1/128", "deny", "", "ok", "2001:db8:5::1"},
      {"::ffff:198.51.100.1", "deny", "", "ok", "198.51.100.1"},
      {"::ffff:198.51.100.9/128", "deny", "", "ok", "198.51.100.9"},
      // A deny may carve addresses out of an allowed block.
      {"192.0.2.7", "deny", "", "ok", "192.0.2.7"},
      {"192.0.2.7", "allow", "", kOverlaps, ""},
      {"192.0.0.0/16", "allow", "", kOverlaps, ""},
      {"2001:db8:1::/48", "allow", "", kOverlaps, ""},
      {"203.0.113.128/25", "deny", "", kOverlaps, ""},
      {"192.0.2.0/24", "allow", "", kExists, ""},
      {"192.0.2.9/24", "deny", "", kExists, ""},
      // An older text of a block already listed: the unique key cannot see it.
      {"10.97.0.7", "deny", "", kExists, ""},
      {"fe80::1%eth0", "deny", "", kInvalidIp, ""},
      {"10.0.0.01", "deny", "", kInvalidIp, ""},
      {"10.0.0.0/33", "deny", "", kInvalidIp, ""},
      {"", "deny", "", kInvalidIp, ""},
      {"office", "deny", "", kInvalidIp, ""},
      {"10.0.0.1", "Allow", "", kInvalidAction, ""},
      {"10.0.0.1", "", "", kInvalidAction, ""},
      {"10.0.0.1", "deny ", "", kInvalidAction, ""},
      // The requester's own address, in every text that reaches it.
      {"10.99.0.0/24", "deny", "10.99.0.2", kLockOut, ""},
      {"10.99.0.2", "deny", "::ffff:10.99.0.2", kLockOut, ""},
      {"::ffff:10.99.0.2/128", "deny", "10.99.0.2", kLockOut, ""},
      {"0.0.0.0/0", "deny", "10.99.0.2", kLockOut, ""},
      {"2001:db8:9::/48", "deny", "2001:db8:9::1", kLockOut, ""},
      // A mapped block shorter than a host is IPv6: the kernel matches it
      // against IPv6 sources only, never the requester's IPv4 packets.
      {"::ffff:10.99.0.0/120", "deny", "10.99.0.2", "ok", "::ffff:10.99.0.0/120"},
      {"::/0", "deny", "10.99.0.2", "ok", "::/0"},
      {"10.99.0.0/24", "deny", "", "ok", "10.99.0.0/24"},
      {"10.99.0.0/24", "deny", "not an address", "ok", "10.99.0.0/24"},
      {"10.99.0.0/24", "allow", "10.99.0.2", "ok", "10.99.0.0/24"},
  };
  // SCOPED_TRACE tags any failure with the case's inputs.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ip + " " + c.action + " current=" + c.currentIp);
    // The table is reset for every case, so cases do not depend on one another.
    db().exec("DELETE FROM firewall_ips");
    store("192.0.2.0/24", "allow");
    store("203.0.113.0/24", "deny");
    store("2001:db8::/32", "allow");
    store("::ffff:10.97.0.7", "allow");
    const std::string before = ips();
    loads_ = 0;
    std::string id;
    EXPECT_EQ(outcome([&] { id = firewall::addIP(db(), c.ip, c.action, "", c.currentIp); }),
              c.want);
    // A refusal changes no stored rule and triggers no reload.
    if (c.want != "ok") {
      EXPECT_EQ(ips(), before);
      EXPECT_EQ(loads_, 0);
      continue;
    }
    // An accepted rule triggers exactly one reload.
    EXPECT_EQ(loads_, 1);
    // addIP returns the id of the row it stored.
    EXPECT_EQ(text("SELECT ip, action FROM firewall_ips WHERE id = '" + id + "'"),
              c.stored + "\t" + c.action + "\n");
  }
}

TEST_F(FirewallList, AddIPStoresTheNoteOrNull) {
  firewall::addIP(db(), "192.0.2.1", "allow", "office", "");
  firewall::addIP(db(), "192.0.2.2", "allow", "", "");
  // An empty note is stored as NULL.
  EXPECT_EQ(ips(), "192.0.2.1\tallow\toffice\n192.0.2.2\tallow\tNULL\n");
}

TEST_F(FirewallList, AllowListedInTheFamilyTheKernelMatches) {
  store("10.99.0.0/24", "allow");
  store("::ffff:10.98.0.0/120", "allow");
  store("2001:db8::/32", "allow");
  store("10.97.0.0/16", "deny");
  // An older text the ruleset puts into the IPv6 set by its ":".
  store("::ffff:10.96.0.1", "allow");
  store("not an address", "allow");
  // Matching follows the kernel's family: a mapped host matches its IPv4 block, a mapped /120
  // block and the legacy mapped host count only for IPv6 sources, deny rules never allow, and
  // CIDRs, zone ids, junk and "" never match.
  struct Case {
    const char* ip;
    bool want;
  } cases[] = {
      {"10.99.0.2", true},  {"::ffff:10.99.0.2", true},  {"2001:db8::5", true},
      {"10.98.0.2", false}, {"::ffff:10.98.0.2", false}, {"10.97.0.1", false},
      {"10.96.0.1", false}, {"10.100.0.1", false},       {"", false},
      {"junk", false},      {"10.99.0.2/32", false},     {"fe80::1%eth0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(firewall::isAllowListed(db(), c.ip), c.want) << c.ip;
}

TEST_F(FirewallList, SetPort) {
  store("10.99.0.0/24", "allow");
  store("::ffff:10.98.0.0/120", "allow");
  // Disabling ssh or admin is refused unless the requester is on the allow list in IPv4 terms;
  // http may be turned off freely, enabling is never checked, and names are matched exactly.
  struct Case {
    const char* name;
    bool enabled;
    const char* currentIp;
    std::string want;
  } cases[] = {
      {"ssh", false, "", kLockOut},
      {"ssh", false, "10.100.0.1", kLockOut},
      {"ssh", false, "10.98.0.2", kLockOut},
      {"admin", false, "", kLockOut},
      {"telnet", false, "10.99.0.2", "not_found port_not_found: unknown port name"},
      {"SSH", true, "", "not_found port_not_found: unknown port name"},
      {"", true, "", "not_found port_not_found: unknown port name"},
      {"http", false, "", "ok"},
      {"ssh", false, "10.99.0.2", "ok"},
      {"admin", false, "::ffff:10.99.0.7", "ok"},
      {"ssh", true, "", "ok"},
      {"http", true, "", "ok"},
  };
  // before is refreshed after each case, so the cases run in sequence on one table.
  std::string before = ports();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.enabled ? " on" : " off") + " from " + c.currentIp);
    loads_ = 0;
    EXPECT_EQ(outcome([&] { firewall::setPort(db(), c.name, c.enabled, c.currentIp); }), c.want);
    EXPECT_EQ(loads_, c.want == "ok" ? 1 : 0);
    if (c.want != "ok") {
      EXPECT_EQ(ports(), before);
    }
    before = ports();
  }
  // Final state: admin stays off, while http and ssh were turned back on.
  EXPECT_EQ(ports(), "admin\t0\nhttp\t1\nssh\t1\n");
}

TEST_F(FirewallList, RemoveIP) {
  std::string id = firewall::addIP(db(), "192.0.2.1", "allow", "", "");
  EXPECT_EQ(outcome([&] { firewall::removeIP(db(), "no-such-id"); }),
            "not_found firewall_ip_not_found: no rule with that id");
  EXPECT_EQ(outcome([&] { firewall::removeIP(db(), ""); }),
            "not_found firewall_ip_not_found: no rule with that id");
  EXPECT_EQ(ips(), "192.0.2.1\tallow\tNULL\n");
  // Removing the allow rule that lets the requester reach ssh asks nothing.
  firewall::setPort(db(), "ssh", false, "192.0.2.1");
  loads_ = 0;
  EXPECT_EQ(outcome([&] { firewall::removeIP(db(), id); }), "ok");
  EXPECT_EQ(loads_, 1);
  EXPECT_EQ(ips(), "");
}

// Only an added rule is taken back when the kernel refuses the reload; the
// other changes stay stored for the next sync.
TEST_F(FirewallList, FailedReload) {
  // Stored while loads still succeed.
  std::string kept = firewall::addIP(db(), "192.0.2.1", "allow", "", "");
  // Snapshot of the ruleset file after the last good load; a missing file reads as "".
  const std::string file = readFile(firewall::kRulesetPath).value_or("");
  failLoad_ = true;
  const std::string failed = "system_error firewall_operation_failed: nft -f: injected";
  // The failed add is rolled back.
  EXPECT_EQ(outcome([&] { firewall::addIP(db(), "192.0.2.2", "deny", "", ""); }), failed);
  EXPECT_EQ(ips(), "192.0.2.1\tallow\tNULL\n");
  // The port change stays stored despite the failed load.
  EXPECT_EQ(outcome([&] { firewall::setPort(db(), "http", false, ""); }), failed);
  EXPECT_EQ(ports(), "http\t0\n");
  // The removal also stays, leaving no rules.
  EXPECT_EQ(outcome([&] { firewall::removeIP(db(), kept); }), failed);
  EXPECT_EQ(ips(), "");
  // Failed loads leave the file on disk as it was after the last successful load.
  EXPECT_EQ(readFile(firewall::kRulesetPath).value_or(""), file);
  // One good load and three failed attempts.
  EXPECT_EQ(loads_, 4);
}

}  // namespace
}  // namespace quorix::testing
