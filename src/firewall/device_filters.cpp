#include "firewall/device_filters.h"

#include <map>

#include "core/strings.h"
#include "wireguard/constants.h"

namespace quorix::firewall {

std::vector<net::Prefix> dnsPrefixes() {
  std::vector<net::Prefix> out;
  for (std::string_view part : split(wireguard::kDns, ','))
    if (auto p = net::parseRule(trim(part))) out.push_back(*p);
  return out;
}

namespace {

struct OwnerRules {
  std::vector<net::Prefix> allow, deny;
};

using Owners = std::map<std::pair<std::string, std::string>, OwnerRules>;

const OwnerRules* find(const Owners& owners, const char* scope, const std::string& id) {
  if (id.empty()) return nullptr;
  auto it = owners.find({scope, id});
  return it == owners.end() ? nullptr : &it->second;
}

}  // namespace

std::vector<DeviceFilter> buildDeviceFilters(const std::vector<FilterRule>& rules,
                                             const std::vector<EnabledDevice>& devices) {
  Owners owners;
  for (const FilterRule& r : rules) {
    OwnerRules& o = owners[{r.scope, r.scopeId}];
    (r.allow ? o.allow : o.deny).push_back(r.block);
  }
  const std::vector<net::Prefix> dns = dnsPrefixes();
  std::vector<DeviceFilter> filters;
  for (const EnabledDevice& device : devices) {
    const OwnerRules* own = find(owners, "device", device.id);
    const OwnerRules* package = find(owners, "package", device.packageId);
    DeviceFilter f{device.addr4, device.addr6, {}, {}};
    for (const OwnerRules* source : {own, package})
      if (source) f.deny.insert(f.deny.end(), source->deny.begin(), source->deny.end());
    f.deny = mergePrefixes(std::move(f.deny));
    // The resolvers join every group, or a restricted device could not even
    // look up the names of the places it may reach.
    for (const OwnerRules* source : {package, own}) {
      if (!source || source->allow.empty()) continue;
      std::vector<net::Prefix> group = source->allow;
      group.insert(group.end(), dns.begin(), dns.end());
      f.allows.push_back(mergePrefixes(std::move(group)));
    }
    if (!f.deny.empty() || !f.allows.empty()) filters.push_back(std::move(f));
  }
  return filters;
}

namespace {

// The address as the ruleset must write it, or "" when the stored text is
// not one address of that family: spliced in as it is, it would make every
// later load fail.
std::string hostText(const std::optional<std::string>& stored, net::Family family) {
  if (!stored) return "";
  auto p = net::parseAddress(*stored);
  return p && p->family == family ? net::ruleString(*p) : "";
}

}  // namespace

std::vector<DeviceFilter> loadDeviceFilters(store::Db& db) {
  std::vector<FilterRule> rules;
  auto ruleRows =
      db.query("SELECT scope, scope_id, ip, action FROM access_rules ORDER BY created_at, id");
  for (auto& row : ruleRows.rows) {
    // A stored text that no longer parses leaves its rule out instead of
    // failing every reload.
    auto block = net::parseRule(row[2].value_or(""));
    if (!block) continue;
    rules.push_back({row[0].value_or(""), row[1].value_or(""), *block, row[3] == "allow"});
  }
  std::vector<EnabledDevice> devices;
  auto deviceRows = db.query(
      "SELECT d.id, d.address, d.address6, a.package_id FROM devices d "
      "LEFT JOIN accounts a ON a.id = d.account_id "
      "WHERE d.state = 'enable' ORDER BY INET_ATON(d.address), d.id");
  for (auto& row : deviceRows.rows) {
    std::string addr4 = hostText(row[1], net::Family::V4);
    if (addr4.empty()) continue;
    devices.push_back(
        {row[0].value_or(""), addr4, hostText(row[2], net::Family::V6), row[3].value_or("")});
  }
  return buildDeviceFilters(rules, devices);
}

}  // namespace quorix::firewall
