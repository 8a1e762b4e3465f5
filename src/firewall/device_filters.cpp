#include "firewall/device_filters.h"

#include <algorithm>
#include <map>
#include <optional>

#include "core/strings.h"
#include "wireguard/wireguard.h"

namespace quorix::firewall {

std::vector<net::Prefix> dnsPrefixes() {
  std::vector<net::Prefix> out;
  for (std::string_view part : split(wireguard::kDns, ','))
    if (auto p = net::parseRule(trim(part))) out.push_back(*p);
  return out;
}

namespace {

// Blocks in network order: by family, then address, a block before the
// blocks inside it. Blocks are nested or apart, so in this order a block is
// covered exactly when the last block kept before it covers it.
bool networkOrder(const net::Prefix& a, const net::Prefix& b) {
  if (a.family != b.family) return a.family < b.family;
  if (a.bytes != b.bytes) return a.bytes < b.bytes;
  return a.length < b.length;
}

// One owner's list, merged once however many devices share it.
struct Merged {
  std::vector<net::Prefix> blocks;  // mergePrefixes order
  std::vector<size_t> byNetwork;    // indices into blocks, in network order
};

Merged merged(std::vector<net::Prefix> blocks) {
  Merged m{mergePrefixes(std::move(blocks)), {}};
  m.byNetwork.resize(m.blocks.size());
  for (size_t i = 0; i < m.byNetwork.size(); i++) m.byNetwork[i] = i;
  std::sort(m.byNetwork.begin(), m.byNetwork.end(),
            [&](size_t x, size_t y) { return networkOrder(m.blocks[x], m.blocks[y]); });
  return m;
}

// mergePrefixes of both lists together, in time linear in their length: a
// package's thousand rules are merged with each of its devices' own.
std::vector<net::Prefix> combined(const Merged& a, const Merged& b) {
  if (a.blocks.empty()) return b.blocks;
  if (b.blocks.empty()) return a.blocks;
  std::vector<char> dropA(a.blocks.size()), dropB(b.blocks.size());
  const net::Prefix* last = nullptr;
  for (size_t i = 0, j = 0; i < a.byNetwork.size() || j < b.byNetwork.size();) {
    bool fromA = j == b.byNetwork.size() ||
                 (i < a.byNetwork.size() &&
                  !networkOrder(b.blocks[b.byNetwork[j]], a.blocks[a.byNetwork[i]]));
    size_t at = fromA ? a.byNetwork[i++] : b.byNetwork[j++];
    const net::Prefix& block = fromA ? a.blocks[at] : b.blocks[at];
    if (last && net::contains(*last, block))
      (fromA ? dropA : dropB)[at] = 1;
    else
      last = &block;
  }
  std::vector<net::Prefix> out;
  out.reserve(a.blocks.size() + b.blocks.size());
  for (size_t i = 0, j = 0; i < a.blocks.size() || j < b.blocks.size();) {
    bool fromA = j == b.blocks.size() ||
                 (i < a.blocks.size() && net::broadestFirst(a.blocks[i], b.blocks[j]) <= 0);
    size_t at = fromA ? i++ : j++;
    if (!(fromA ? dropA : dropB)[at]) out.push_back(fromA ? a.blocks[at] : b.blocks[at]);
  }
  return out;
}

struct OwnerRules {
  std::vector<net::Prefix> allow, deny;
};

struct Owner {
  Merged deny;
  // The owner's allow group with the resolvers, or nothing without allow rules.
  std::optional<std::vector<net::Prefix>> allow;
};

using Owners = std::map<std::pair<std::string, std::string>, Owner>;

const Owner* find(const Owners& owners, const char* scope, const std::string& id) {
  if (id.empty()) return nullptr;
  auto it = owners.find({scope, id});
  return it == owners.end() ? nullptr : &it->second;
}

}  // namespace

std::vector<DeviceFilter> buildDeviceFilters(const std::vector<FilterRule>& rules,
                                             const std::vector<EnabledDevice>& devices) {
  std::map<std::pair<std::string, std::string>, OwnerRules> byOwner;
  for (const FilterRule& r : rules) {
    OwnerRules& o = byOwner[{r.scope, r.scopeId}];
    (r.allow ? o.allow : o.deny).push_back(r.block);
  }
  const std::vector<net::Prefix> dns = dnsPrefixes();
  Owners owners;
  for (auto& [key, rulesOf] : byOwner) {
    Owner& o = owners[key];
    o.deny = merged(std::move(rulesOf.deny));
    // The resolvers join every group, or a restricted device could not even
    // look up the names of the places it may reach.
    if (!rulesOf.allow.empty()) {
      rulesOf.allow.insert(rulesOf.allow.end(), dns.begin(), dns.end());
      o.allow = mergePrefixes(std::move(rulesOf.allow));
    }
  }
  static const Merged none;
  std::vector<DeviceFilter> filters;
  for (const EnabledDevice& device : devices) {
    const Owner* own = find(owners, "device", device.id);
    const Owner* package = find(owners, "package", device.packageId);
    DeviceFilter f{device.addr4, device.addr6, {}, {}};
    f.deny = combined(own ? own->deny : none, package ? package->deny : none);
    for (const Owner* source : {package, own})
      if (source && source->allow) f.allows.push_back(*source->allow);
    if (!f.deny.empty() || !f.allows.empty()) filters.push_back(std::move(f));
  }
  return filters;
}

std::vector<DeviceFilter> loadDeviceFilters(store::Db& db, std::vector<skipped::Row>* left) {
  auto skip = [&](const char* table, const std::optional<std::string>& id, std::string why) {
    if (left) left->push_back({table, id.value_or(""), std::move(why)});
  };
  std::vector<FilterRule> rules;
  auto ruleRows =
      db.query("SELECT scope, scope_id, ip, action, id FROM access_rules ORDER BY created_at, id");
  for (auto& row : ruleRows.rows) {
    // A stored text that no longer parses leaves its rule out instead of
    // failing every reload.
    auto block = net::parseRule(row[2].value_or(""));
    if (!block) {
      skip("access_rules", row[4], "invalid address");
      continue;
    }
    if (row[3] != "allow" && row[3] != "deny") {
      skip("access_rules", row[4], "invalid action");
      continue;
    }
    rules.push_back({row[0].value_or(""), row[1].value_or(""), *block, row[3] == "allow"});
  }
  std::vector<EnabledDevice> devices;
  auto deviceRows = db.query(
      "SELECT d.id, d.address, d.address6, a.package_id FROM devices d "
      "LEFT JOIN accounts a ON a.id = d.account_id "
      "WHERE d.state = 'enable' ORDER BY INET_ATON(d.address), d.id");
  for (auto& row : deviceRows.rows) {
    // Spliced in as it is, a text that is not a tunnel address would make
    // every later load fail, or filter someone else's traffic.
    std::string addr4 = row[1].value_or(""), addr6 = row[2].value_or("");
    if (std::string why = wireguard::tunnelAddressProblem(addr4, addr6); !why.empty()) {
      skip("devices", row[0], why);
      continue;
    }
    devices.push_back({row[0].value_or(""), addr4, addr6, row[3].value_or("")});
  }
  return buildDeviceFilters(rules, devices);
}

}  // namespace quorix::firewall
