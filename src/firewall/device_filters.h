#pragma once
// How access rules become device filters, apart from reading them, so the
// grouping and merging can be checked without a database.
#include <string>
#include <vector>

#include "firewall/firewall.h"

namespace quorix::firewall {

// An access rule whose address parsed.
struct FilterRule {
  std::string scope;  // "package" or "device"
  std::string scopeId;
  net::Prefix block;
  bool allow = false;
};

struct EnabledDevice {
  std::string id;
  std::string addr4;
  std::string addr6;      // "" when none
  std::string packageId;  // "" when no account or no package
};

// The resolvers every device configuration names, IPv4 first.
std::vector<net::Prefix> dnsPrefixes();

// Filters in device order; devices without any rule get none.
std::vector<DeviceFilter> buildDeviceFilters(const std::vector<FilterRule>& rules,
                                             const std::vector<EnabledDevice>& devices);

}  // namespace quorix::firewall
