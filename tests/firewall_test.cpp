// Address texts, prefix merging and the ruleset text, without a database.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/net/prefix.h"
#include "core/strings.h"
#include "firewall/device_filters.h"
#include "firewall/firewall.h"

namespace quorix::testing {
namespace {

using firewall::DeviceFilter;
using firewall::EnabledDevice;
using firewall::FilterRule;
using firewall::IPRule;
using firewall::PortState;

// Parses a rule text and throws when it is refused, so a mistyped test address fails loudly
// instead of dereferencing an empty optional.
net::Prefix block(std::string_view text) {
  auto p = net::parseRule(text);
  if (!p) throw std::invalid_argument(std::string(text));
  return *p;
}

std::vector<net::Prefix> blocks(std::initializer_list<std::string_view> texts) {
  std::vector<net::Prefix> out;
  for (auto t : texts) out.push_back(block(t));
  return out;
}

// Rule strings joined with single spaces; "" when there are no blocks.
std::string texts(const std::vector<net::Prefix>& blocks) {
  std::string out;
  for (const auto& b : blocks) out += (out.empty() ? "" : " ") + net::ruleString(b);
  return out;
}

// Every known port open, so the input chain holds no dport lines.
std::vector<PortState> allPortsEnabled() {
  std::vector<PortState> ports;
  for (const auto& p : firewall::knownPorts()) ports.push_back({p, true});
  return ports;
}

// The lines inside one chain or set of a rendered ruleset, without their
// indentation; "" when the text has no such block.
std::string section(const std::string& ruleset, const std::string& header) {
  std::string out;
  bool inside = false;
  for (std::string_view line : split(ruleset, '\n')) {
    // A header matches only at two-space indentation, the depth of chains and sets inside the
    // table.
    if (line == "  " + header + " {") {
      inside = true;
      continue;
    }
    if (!inside) continue;
    // The first closing brace at that depth ends the block, so only the first block with the
    // header is read.
    if (line == "  }") break;
    out += std::string(trim(line)) + "\n";
  }
  return out;
}

TEST(FirewallCanonicalRule, AcceptedTexts) {
  // Host bits are cleared, a full-length prefix drops its length, hex is lowered, and a mapped
  // IPv4 address becomes plain IPv4.
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"10.0.0.5/24", "10.0.0.0/24"},
      {"10.0.0.5", "10.0.0.5"},
      {"10.0.0.5/32", "10.0.0.5"},
      {"192.0.2.255/0", "0.0.0.0/0"},
      {"::ffff:192.0.2.1", "192.0.2.1"},
      {"::FFFF:C000:201", "192.0.2.1"},
      {"2001:DB8::1/128", "2001:db8::1"},
      {"2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
      {"2001:db8:1::5/48", "2001:db8:1::/48"},
      {"::", "::"},
      {"::1", "::1"},
      {"::/0", "::/0"},
      // RFC 5952: a lone zero field stays, the longest run is cut, the first
      // of two equal runs.
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},
      {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      // Only mapped addresses keep the dotted tail.
      {"::1.2.3.4", "::102:304"},
      {"64:ff9b::192.0.2.33", "64:ff9b::c000:221"},
      // A block stays in the family it is written in, except the full-length
      // mapped block: that is one IPv4 address.
      {"::ffff:192.0.2.0/120", "::ffff:192.0.2.0/120"},
      {"::ffff:192.0.2.1/128", "192.0.2.1"},
      {"::ffff:127.0.0.1/128", "127.0.0.1"},
  };
  for (const auto& c : cases) {
    auto canonical = net::canonicalRule(c.in);
    // A refused text shows as "(refused)", so the failure message names it.
    EXPECT_EQ(canonical.value_or("(refused)"), c.want) << c.in;
    // What is stored is read again by every later command: it must read the
    // same.
    if (canonical) {
      EXPECT_EQ(net::canonicalRule(*canonical), canonical) << c.in;
      EXPECT_EQ(net::parseRule(*canonical), net::parseRule(c.in)) << c.in;
    }
  }
}

TEST(FirewallCanonicalRule, RefusedTexts) {
  // All of these are refused: zone ids, leading zeros in octets or prefix lengths, signed or
  // missing lengths, lengths past 32 or 128, extra or missing parts, hex octets, a double "::", a
  // five-digit group, surrounding whitespace and an embedded NUL. The last entry is built with an
  // explicit length of 10, so the NUL and the x stay in the string.
  const std::string refused[] = {
      "fe80::1%eth0",
      "fe80::1%eth0/64",
      "010.0.0.1",
      "10.0.0.01",
      "::ffff:010.0.0.1",
      "10.0.0.1/024",
      "10.0.0.1/33",
      "::1/129",
      "10.0.0.1/",
      "/24",
      "10.0.0.1/-1",
      "10.0.0.1/+8",
      "10.0.0.1/8/8",
      "10.0.0",
      "1.2.3.4.5",
      "256.0.0.1",
      "0x0a.0.0.1",
      "1::2::3",
      "12345::",
      "garbage",
      "",
      " 10.0.0.1",
      "10.0.0.1 ",
      "10.0.0.1\n",
      std::string("10.0.0.1\0x", 10),
  };
  // PrintToString escapes control characters, so the newline and NUL cases stay readable in a
  // failure.
  for (const auto& text : refused)
    EXPECT_EQ(net::canonicalRule(text), std::nullopt) << ::testing::PrintToString(text);
}

TEST(FirewallPrefix, ContainmentAndOverlap) {
  // contains asks whether outer covers all of inner; overlaps asks whether the two share any
  // address. So only overlaps holds when the narrower block is the outer one.
  struct Case {
    const char* outer;
    const char* inner;
    bool contains, overlaps;
  } cases[] = {
      {"10.0.0.0/8", "10.1.2.3", true, true},
      {"10.0.0.0/8", "10.0.0.0/8", true, true},
      {"10.1.2.3", "10.0.0.0/8", false, true},
      {"10.0.0.0/8", "11.0.0.0/8", false, false},
      {"192.0.2.0/25", "192.0.2.128/25", false, false},
      {"0.0.0.0/0", "::1", false, false},
      {"::/0", "10.0.0.1", false, false},
      {"::ffff:0:0/96", "10.0.0.1", false, false},
      {"2001:db8::/32", "2001:db8:ffff::1", true, true},
      {"2001:db8::/33", "2001:db8:8000::1", false, false},
  };
  // Blocks of different families never contain or overlap each other, even ::/0 or the mapped
  // ::ffff:0:0/96 against a plain IPv4 address. 2001:db8:8000::1 has the 33rd bit set, so it lies
  // outside 2001:db8::/33.
  for (const auto& c : cases) {
    EXPECT_EQ(net::contains(block(c.outer), block(c.inner)), c.contains)
        << c.outer << " " << c.inner;
    EXPECT_EQ(net::overlaps(block(c.outer), block(c.inner)), c.overlaps)
        << c.outer << " " << c.inner;
  }
}

TEST(FirewallPrefix, ParseAddressTakesNoBlocks) {
  // A mapped address parses to the plain IPv4 address, as rule texts do; a block or a zone id is
  // refused.
  EXPECT_EQ(net::parseAddress("::ffff:10.0.0.1"), block("10.0.0.1"));
  EXPECT_EQ(net::parseAddress("10.0.0.0/8"), std::nullopt);
  EXPECT_EQ(net::parseAddress("fe80::1%lo"), std::nullopt);
}

TEST(FirewallMergePrefixes, KeepsTheBroadestSortedBroadestFirst) {
  struct Case {
    std::vector<net::Prefix> in;
    const char* want;
  } cases[] = {
      {{}, ""},
      {blocks({"10.0.0.1", "10.0.0.1"}), "10.0.0.1"},
      {blocks({"10.1.2.3", "10.0.0.0/8", "10.1.0.0/16"}), "10.0.0.0/8"},
      {blocks({"192.0.2.128/25", "192.0.2.0/24"}), "192.0.2.0/24"},
      // Neighbours are not joined into a wider block.
      {blocks({"192.0.2.128/25", "192.0.2.0/25"}), "192.0.2.0/25 192.0.2.128/25"},
      // A block covers nothing of the other family.
      {blocks({"::1", "0.0.0.0/0", "::ffff:0:0/96", "::ffff:10.0.0.1"}),
       "0.0.0.0/0 ::ffff:0.0.0.0/96 ::1"},
      {blocks({"10.0.0.1", "::/0"}), "::/0 10.0.0.1"},
      {blocks({"1.1.1.1", "2606:4700:4700::1111", "1.0.0.1", "198.51.100.0/24",
               "2606:4700:4700::1001", "2001:db8::/24"}),
       "198.51.100.0/24 2001:d00::/24 1.0.0.1 1.1.1.1 2606:4700:4700::1001 2606:4700:4700::1111"},
  };
  // Duplicates collapse to one, and blocks inside a wider block of the same family are dropped.
  // The output is ordered by prefix length, broadest first, with IPv4 before IPv6 at equal length,
  // then by address. 2001:db8::/24 reads back as 2001:d00::/24 because its bits past the prefix
  // are cleared on parsing.
  for (const auto& c : cases)
    EXPECT_EQ(texts(firewall::mergePrefixes(c.in)), c.want) << texts(c.in);
}

TEST(FirewallRuleset, EmptyInputs) {
  // With no address entries the four sets are still declared, since the input chain refers to
  // them. With no device filters there is no forward chain, and with every port open there is no
  // dport line.
  EXPECT_EQ(firewall::renderRuleset(allPortsEnabled(), {}, {}),
            "table inet quorix\n"
            "delete table inet quorix\n"
            "table inet quorix {\n"
            "  set allow4 {\n"
            "    type ipv4_addr\n"
            "    flags interval\n"
            "  }\n"
            "  set allow6 {\n"
            "    type ipv6_addr\n"
            "    flags interval\n"
            "  }\n"
            "  set deny4 {\n"
            "    type ipv4_addr\n"
            "    flags interval\n"
            "  }\n"
            "  set deny6 {\n"
            "    type ipv6_addr\n"
            "    flags interval\n"
            "  }\n"
            "  chain input {\n"
            "    type filter hook input priority filter; policy accept;\n"
            "    iif \"lo\" accept\n"
            "    ip saddr @deny4 drop\n"
            "    ip6 saddr @deny6 drop\n"
            "    ip saddr @allow4 accept\n"
            "    ip6 saddr @allow6 accept\n"
            "  }\n"
            "  chain postrouting {\n"
            "    type nat hook postrouting priority srcnat; policy accept;\n"
            "    ip saddr 10.8.0.0/24 oifname != \"wg0\" masquerade\n"
            "    ip6 saddr fd42:42:42::/64 oifname != \"wg0\" masquerade\n"
            "  }\n"
            "}\n");
}

TEST(FirewallRuleset, ClosedPortsInTableOrder) {
  // The input chain's lines that precede any port drop: loopback, then denies, then allows.
  const std::string fixed =
      "type filter hook input priority filter; policy accept;\n"
      "iif \"lo\" accept\n"
      "ip saddr @deny4 drop\n"
      "ip6 saddr @deny6 drop\n"
      "ip saddr @allow4 accept\n"
      "ip6 saddr @allow6 accept\n";
  struct Case {
    std::vector<std::string_view> closed;
    std::string want;
  } cases[] = {
      {{"wireguard"}, "udp dport 51820 drop\n"},
      {{"admin", "ssh"}, "tcp dport 22 drop\ntcp dport 2031 drop\n"},
      {{"ssh", "http", "https", "admin", "user", "api", "wireguard"},
       "tcp dport 22 drop\ntcp dport 80 drop\ntcp dport 443 drop\ntcp dport 2031 drop\n"
       "tcp dport 2083 drop\ntcp dport 2304 drop\nudp dport 51820 drop\n"},
  };
  // Drops follow the known-port order, not the order names are closed in: closing admin and then
  // ssh still puts 22 before 2031.
  for (const auto& c : cases) {
    auto ports = allPortsEnabled();
    for (auto& p : ports)
      for (auto name : c.closed)
        if (p.name == name) p.enabled = false;
    EXPECT_EQ(section(firewall::renderRuleset(ports, {}, {}), "chain input"), fixed + c.want)
        << ::testing::PrintToString(c.closed);
  }
  // A range is written as one.
  PortState range{{"test", 6000, 6010, "udp"}, false};
  // A port of its own, outside the known list, covering 6000 to 6010.
  EXPECT_EQ(section(firewall::renderRuleset({range}, {}, {}), "chain input"),
            fixed + "udp dport 6000-6010 drop\n");
}

TEST(FirewallRuleset, AddressSetsByActionAndFamilyNewestFirst) {
  // As listIPs gives them: newest first.
  std::vector<IPRule> ips = {
      {"1", "2001:db8::1", "allow", ""},
      {"2", "203.0.113.9", "deny", "office"},
      {"3", "192.0.2.0/24", "allow", ""},
      {"4", "198.51.100.7", "allow", ""},
      {"5", "2001:db8:5::/48", "deny", ""},
      {"6", "198.51.100.8", "block", ""},   // not an action: skipped
      {"7", "not-an-address", "deny", ""},  // no longer parses: skipped
  };
  // The rule with an unknown action and the one whose address no longer parses are left out
  // without an error. The other entries split into four sets by action and family.
  std::string text = firewall::renderRuleset(allPortsEnabled(), ips, {});
  // Entries keep the order they are given in, here that of ids 3 and 4.
  EXPECT_EQ(section(text, "set allow4"),
            "type ipv4_addr\nflags interval\nelements = { 192.0.2.0/24, 198.51.100.7 }\n");
  EXPECT_EQ(section(text, "set allow6"),
            "type ipv6_addr\nflags interval\nelements = { 2001:db8::1 }\n");
  EXPECT_EQ(section(text, "set deny4"),
            "type ipv4_addr\nflags interval\nelements = { 203.0.113.9 }\n");
  EXPECT_EQ(section(text, "set deny6"),
            "type ipv6_addr\nflags interval\nelements = { 2001:db8:5::/48 }\n");
}

// nft refuses a set whose intervals overlap, so one such pair would fail
// every later reload.
TEST(FirewallRuleset, OverlappingSetEntriesAreMerged) {
  std::vector<IPRule> ips = {
      {"1", "10.1.2.3", "allow", ""},       {"2", "172.16.0.1", "allow", ""},
      {"3", "10.0.0.0/8", "allow", ""},     {"4", "10.1.0.0/16", "allow", ""},
      {"5", "2001:db8:1::/48", "deny", ""}, {"6", "2001:db8::/32", "deny", ""},
      {"7", "10.1.2.3", "deny", ""},  // the other action may overlap freely
  };
  std::string text = firewall::renderRuleset(allPortsEnabled(), ips, {});
  EXPECT_NE(text.find("elements = { 172.16.0.1, 10.0.0.0/8 }\n"), std::string::npos) << text;
  EXPECT_NE(text.find("elements = { 2001:db8::/32 }\n"), std::string::npos) << text;
  EXPECT_NE(text.find("elements = { 10.1.2.3 }\n"), std::string::npos) << text;
}

// The forward chain as access rules and devices make it.
class FirewallForwardChain : public ::testing::Test {
 protected:
  // An enabled device: id, IPv4 address, optional IPv6 address and optional package id.
  static EnabledDevice device(std::string id, std::string addr4, std::string addr6 = "",
                              std::string package = "") {
    return {std::move(id), std::move(addr4), std::move(addr6), std::move(package)};
  }
  // A rule scoped to a device or package id; allow false means deny.
  static FilterRule rule(std::string scope, std::string id, std::string_view ip, bool allow) {
    return {std::move(scope), std::move(id), block(ip), allow};
  }
  // Builds filters the way sync does and returns the forward chain's lines, or "" when no device
  // needs one.
  static std::string forward(const std::vector<FilterRule>& rules,
                             const std::vector<EnabledDevice>& devices) {
    auto filters = firewall::buildDeviceFilters(rules, devices);
    return section(firewall::renderRuleset(allPortsEnabled(), {}, filters), "chain forward");
  }
  static constexpr const char* kType = "type filter hook forward priority filter; policy accept;\n";
  // The resolvers as they appear once merged into an allow list; dnsPrefixes itself gives them in
  // another order.
  static constexpr const char* kDns4 = "1.0.0.1, 1.1.1.1";
  static constexpr const char* kDns6 = "2606:4700:4700::1001, 2606:4700:4700::1111";
};

TEST_F(FirewallForwardChain, NarrowerDenyMergedAway) {
  // The device's /25 deny lies inside its package's /24 deny, so only the /24 is written. Forward
  // lines keep braces even around a lone element.
  EXPECT_EQ(
      forward({rule("package", "p1", "192.0.2.0/24", false),
               rule("device", "d1", "192.0.2.128/25", false)},
              {device("d1", "10.8.0.2", "", "p1")}),
      std::string(kType) + "iifname \"wg0\" ip saddr 10.8.0.2 ip daddr { 192.0.2.0/24 } drop\n");
}

TEST_F(FirewallForwardChain, OwnAllowDropsEverythingElseOfBothFamilies) {
  // An allow list in one family limits that family to the listed addresses plus the resolvers, and
  // limits the other family to the resolvers alone.
  EXPECT_EQ(forward({rule("device", "d1", "198.51.100.10", true)},
                    {device("d1", "10.8.0.2", "fd42:42:42::2")}),
            std::string(kType) + "iifname \"wg0\" ip saddr 10.8.0.2 ip daddr != { " + kDns4 +
                ", 198.51.100.10 } drop\n"
                "iifname \"wg0\" ip6 saddr fd42:42:42::2 ip6 daddr != { " +
                kDns6 + " } drop\n");
}

TEST_F(FirewallForwardChain, NoIpv6AddressNoIpv6Lines) {
  // With no IPv6 address the device gets no IPv6 line, so its IPv6 deny disappears.
  EXPECT_EQ(forward({rule("device", "d1", "2001:db8::/32", false),
                     rule("device", "d1", "198.51.100.0/24", true)},
                    {device("d1", "10.8.0.2")}),
            std::string(kType) +
                "iifname \"wg0\" ip saddr 10.8.0.2 ip daddr != { 198.51.100.0/24, " + kDns4 +
                " } drop\n");
}

TEST_F(FirewallForwardChain, DenyFirstThenPackageGroupThenOwnGroup) {
  // Per family, the denies come as one line, then one != line for the package's allows and one for
  // the device's, so traffic must pass both lists; IPv4 lines precede IPv6. Neither group has IPv6
  // allows, so each gives an IPv6 line that admits only the resolvers.
  EXPECT_EQ(forward({rule("device", "d1", "203.0.113.5", true),
                     rule("package", "p1", "198.51.100.0/24", true),
                     rule("device", "d1", "198.51.100.66", false),
                     rule("package", "p1", "2001:db8::/32", false)},
                    {device("d1", "10.8.0.2", "fd42:42:42::2", "p1")}),
            std::string(kType) +
                "iifname \"wg0\" ip saddr 10.8.0.2 ip daddr { 198.51.100.66 } drop\n"
                "iifname \"wg0\" ip saddr 10.8.0.2 ip daddr != { 198.51.100.0/24, " +
                kDns4 +
                " } drop\n"
                "iifname \"wg0\" ip saddr 10.8.0.2 ip daddr != { " +
                kDns4 +
                ", 203.0.113.5 } drop\n"
                "iifname \"wg0\" ip6 saddr fd42:42:42::2 ip6 daddr { 2001:db8::/32 } drop\n"
                "iifname \"wg0\" ip6 saddr fd42:42:42::2 ip6 daddr != { " +
                kDns6 +
                " } drop\n"
                "iifname \"wg0\" ip6 saddr fd42:42:42::2 ip6 daddr != { " +
                kDns6 + " } drop\n");
}

TEST_F(FirewallForwardChain, RulesReachOnlyTheirOwners) {
  // A rule for a device id that no enabled device has is ignored.
  std::vector<FilterRule> rules = {rule("package", "p1", "192.0.2.0/24", false),
                                   rule("device", "d3", "203.0.113.0/24", false),
                                   rule("device", "gone", "198.51.100.0/24", false)};
  // d2 has no package; d3 is the package's too; a package id equal to a
  // device id must not pick up that device's rules.
  EXPECT_EQ(
      forward(rules, {device("d1", "10.8.0.2", "", "p1"), device("d2", "10.8.0.3"),
                      device("d3", "10.8.0.4", "", "p1"), device("d4", "10.8.0.5", "", "d3")}),
      std::string(kType) +
          "iifname \"wg0\" ip saddr 10.8.0.2 ip daddr { 192.0.2.0/24 } drop\n"
          "iifname \"wg0\" ip saddr 10.8.0.4 ip daddr { 192.0.2.0/24, 203.0.113.0/24 } drop\n");
  // When no device has a line, the whole chain is left out, header included.
  EXPECT_EQ(forward(rules, {device("d2", "10.8.0.3")}), "");
}

TEST_F(FirewallForwardChain, GroupWithoutTheFamilyDropsItAll) {
  // Built by hand, so no resolvers are added. The fields are the two addresses, the deny list
  // (empty here) and the allow groups. A group with no IPv6 entry drops all IPv6 traffic from the
  // device.
  DeviceFilter f{"10.8.0.2", "fd42:42:42::2", {}, {blocks({"198.51.100.0/24"})}};
  EXPECT_EQ(section(firewall::renderRuleset(allPortsEnabled(), {}, {f}), "chain forward"),
            std::string(kType) +
                "iifname \"wg0\" ip saddr 10.8.0.2 ip daddr != { 198.51.100.0/24 } drop\n"
                "iifname \"wg0\" ip6 saddr fd42:42:42::2 drop\n");
}

// A package's list is merged once and then with each device's own list; the
// result must be what merging both lists in one go gives.
TEST_F(FirewallForwardChain, DeviceDenyIsBothListsMerged) {
  // The deny list buildDeviceFilters gives for a single device of package p1.
  auto deny = [](const std::vector<net::Prefix>& package, const std::vector<net::Prefix>& own) {
    std::vector<FilterRule> rules;
    for (const auto& b : package) rules.push_back({"package", "p1", b, false});
    for (const auto& b : own) rules.push_back({"device", "d1", b, false});
    auto filters = firewall::buildDeviceFilters(rules, {device("d1", "10.8.0.2", "", "p1")});
    return filters.empty() ? "" : texts(filters[0].deny);
  };
  // The reference result: both lists joined and merged in one call.
  auto both = [](std::vector<net::Prefix> a, const std::vector<net::Prefix>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return texts(firewall::mergePrefixes(a));
  };
  struct Case {
    std::vector<net::Prefix> package, own;
  } cases[] = {
      {blocks({"10.0.0.0/8"}), blocks({"10.1.2.3", "10.0.0.0/8", "192.0.2.1"})},
      {blocks({"10.1.2.3", "2001:db8::1"}), blocks({"10.0.0.0/8", "2001:db8::/32"})},
      // A block of the other list sits between a wide block and what it covers.
      {blocks({"10.0.0.0/8", "10.9.0.0/16"}), blocks({"10.5.0.0/16", "10.9.9.9", "11.0.0.1"})},
      {blocks({"0.0.0.0/0", "::/0"}), blocks({"::ffff:0:0/96", "0.0.0.0/1"})},
      {{}, blocks({"10.0.0.1"})},
      {blocks({"10.0.0.1"}), {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(deny(c.package, c.own), both(c.package, c.own))
        << texts(c.package) << " | " << texts(c.own);
  // Many nested and neighbouring blocks of both families.
  unsigned seed = 7;
  // The fixed seed 7 makes every run test the same blocks. The comma operator steps the generator
  // and then yields bits 8 to 23 of the new state.
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 8) & 0xffff; };
  auto some = [&](int n) {
    std::vector<net::Prefix> out;
    for (int i = 0; i < n; i++) {
      unsigned v = next();
      std::string text = i % 5 == 4
                             ? fmt::format("2001:db8:{:x}::/{}", v & 0xff, 40 + v % 89)
                             : fmt::format("10.{}.{}.0/{}", (v >> 8) & 3, v & 0xff, 14 + v % 19);
      out.push_back(block(text));
    }
    return out;
  };
  // Fifty rounds of 60 package blocks against 0 to 6 device blocks.
  for (int round = 0; round < 50; round++) {
    auto package = some(60), own = some(round % 7);
    EXPECT_EQ(deny(package, own), both(package, own)) << "round " << round;
  }
}

TEST(FirewallDnsPrefixes, TheFourResolversIpv4First) {
  // dnsPrefixes keeps this fixed order. The forward lines show the resolvers sorted because they
  // pass through merging with the allow list.
  EXPECT_EQ(texts(firewall::dnsPrefixes()),
            "1.1.1.1 1.0.0.1 2606:4700:4700::1111 2606:4700:4700::1001");
}

}  // namespace
}  // namespace quorix::testing
