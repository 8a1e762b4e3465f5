#pragma once
// Destination rules of a package or a device: whose rules a command means,
// and how many one owner may hold.
#include <string>

#include "store/store.h"

namespace quorix::access {

// A package or a device holds at most this many rules: each rule is a line
// element on every one of its devices' forward rules, reloaded on every
// change of the network.
inline constexpr int kMaxRules = 1000;

struct Owner {
  std::string scope;  // "package" or "device"
  std::string id;
  std::string name;  // as stored
};

// The owner named by exactly one of `package` and `device`; throws AppError
// ("target_required", "package_not_found", "device_not_found", "db_error").
Owner scope(store::Db& db, const std::string& package, const std::string& device);

// The journal's detail of a rule: scope, action and address text.
std::string detail(const std::string& scope, const std::string& action, const std::string& ip);

}  // namespace quorix::access
