/*
 * Renders the whole nftables table as one text for nft -f, built from port states, address rules
 * and per-device filters. renderRuleset sorts the address rules into four sets by family and
 * action. It then writes an input chain, a forward chain for device filters and a NAT chain for
 * the WireGuard subnets. Every helper only appends to the shared output string, so the order of
 * the calls is the order of the file.
 */
#include <fmt/format.h>

#include <set>
#include <tuple>

#include "firewall/firewall.h"
#include "wireguard/constants.h"

namespace quorix::firewall {

namespace {

std::string join(const std::vector<std::string>& items) {
  return fmt::format("{}", fmt::join(items, ", "));
}

void writeAddrSet(std::string& out, std::string_view name, std::string_view type,
                  const std::vector<std::string>& elements) {
  // The interval flag is what lets a set hold CIDR blocks as well as single addresses.
  out += fmt::format("  set {} {{\n    type {}\n    flags interval\n", name, type);
  // nft refuses an empty elements list; an empty set is declared without one.
  if (!elements.empty()) out += fmt::format("    elements = {{ {} }}\n", join(elements));
  out += "  }\n";
}

// Overlapping entries in an interval set make nft refuse the whole file, and
// so every later reload: old rows or two additions racing past the overlap
// check must not lock the firewall. Covered entries are dropped; the rest keep
// their newest-first order.
std::vector<std::string> setEntries(const std::vector<net::Prefix>& newestFirst) {
  auto less = [](const net::Prefix& a, const net::Prefix& b) {
    return net::broadestFirst(a, b) < 0;
  };
  auto merged = mergePrefixes(newestFirst);
  std::set<net::Prefix, decltype(less)> keep(merged.begin(), merged.end(), less);
  std::vector<std::string> out;
  // Each prefix is erased from keep as it is emitted, so a prefix listed twice comes out once, at
  // its newest position. A prefix absent from the merged set is never emitted.
  for (const net::Prefix& p : newestFirst)
    if (keep.erase(p)) out.push_back(net::ruleString(p));
  return out;
}

std::pair<std::vector<std::string>, std::vector<std::string>> splitFamilies(
    const std::vector<net::Prefix>& blocks) {
  std::pair<std::vector<std::string>, std::vector<std::string>> out;
  for (const net::Prefix& p : blocks)
    (p.family == net::Family::V4 ? out.first : out.second).push_back(net::ruleString(p));
  return out;
}

struct FamilyLines {
  const char* proto;
  std::string addr;
  std::vector<std::string> deny;
  std::vector<std::vector<std::string>> allows;
};

void writeFamily(std::string& out, const FamilyLines& f) {
  std::string match =
      fmt::format("iifname \"{}\" {} saddr {}", wireguard::kInterface, f.proto, f.addr);
  if (!f.deny.empty())
    out += fmt::format("    {} {} daddr {{ {} }} drop\n", match, f.proto, join(f.deny));
  for (const auto& group : f.allows) {
    if (group.empty())
      out += fmt::format("    {} drop\n", match);
    else
      out += fmt::format("    {} {} daddr != {{ {} }} drop\n", match, f.proto, join(group));
  }
}

void writeForwardChain(std::string& out, const std::vector<DeviceFilter>& filters) {
  if (filters.empty()) return;
  out += "  chain forward {\n    type filter hook forward priority filter; policy accept;\n";
  for (const DeviceFilter& d : filters) {
    FamilyLines v4{"ip", d.addr4, {}, {}}, v6{"ip6", d.addr6, {}, {}};
    std::tie(v4.deny, v6.deny) = splitFamilies(d.deny);
    for (const auto& group : d.allows) {
      auto [g4, g6] = splitFamilies(group);
      v4.allows.push_back(std::move(g4));
      v6.allows.push_back(std::move(g6));
    }
    writeFamily(out, v4);
    // A device without an IPv6 address gets IPv4 lines only.
    if (!d.addr6.empty()) writeFamily(out, v6);
  }
  out += "  }\n";
}

}  // namespace

std::string renderRuleset(const std::vector<PortState>& ports, const std::vector<IPRule>& ips,
                          const std::vector<DeviceFilter>& filters) {
  std::vector<net::Prefix> allow4, allow6, deny4, deny6;
  for (const IPRule& rule : ips) {
    // A row that no longer parses is left out rather than failing every load.
    auto p = net::parseRule(rule.ip);
    if (!p) continue;
    bool v4 = p->family == net::Family::V4;
    if (rule.action == "allow")
      (v4 ? allow4 : allow6).push_back(*p);
    else if (rule.action == "deny")
      (v4 ? deny4 : deny6).push_back(*p);
  }

  // Declaring the table first lets the delete succeed even on the very first load, so each load
  // replaces the whole table with what follows.
  std::string out = "table inet quorix\ndelete table inet quorix\ntable inet quorix {\n";
  writeAddrSet(out, "allow4", "ipv4_addr", setEntries(allow4));
  writeAddrSet(out, "allow6", "ipv6_addr", setEntries(allow6));
  writeAddrSet(out, "deny4", "ipv4_addr", setEntries(deny4));
  writeAddrSet(out, "deny6", "ipv6_addr", setEntries(deny6));
  // Loopback is accepted first, and the deny sets are checked before the allow sets, so an address
  // in both is dropped. Allowed sources are accepted before the port drops below, so a closed port
  // stays reachable for them.
  out +=
      "  chain input {\n"
      "    type filter hook input priority filter; policy accept;\n"
      "    iif \"lo\" accept\n"
      "    ip saddr @deny4 drop\n"
      "    ip6 saddr @deny6 drop\n"
      "    ip saddr @allow4 accept\n"
      "    ip6 saddr @allow6 accept\n";
  for (const PortState& port : ports) {
    if (port.enabled) continue;
    // A single port renders as 22, and a range from 1000 to 2000 renders as 1000-2000.
    std::string range = port.portStart == port.portEnd
                            ? std::to_string(port.portStart)
                            : fmt::format("{}-{}", port.portStart, port.portEnd);
    out += fmt::format("    {} dport {} drop\n", port.protocol, range);
  }
  out += "  }\n";
  writeForwardChain(out, filters);
  // Braces are doubled for fmt, and {0}, {1} and {2} are the IPv4 subnet, the IPv6 subnet and the
  // interface. Traffic from those subnets that leaves by any other interface is masqueraded.
  out += fmt::format(
      "  chain postrouting {{\n"
      "    type nat hook postrouting priority srcnat; policy accept;\n"
      "    ip saddr {0} oifname != \"{2}\" masquerade\n"
      "    ip6 saddr {1} oifname != \"{2}\" masquerade\n"
      "  }}\n"
      "}}\n",
      wireguard::kSubnet4, wireguard::kSubnet6, wireguard::kInterface);
  return out;
}

}  // namespace quorix::firewall
