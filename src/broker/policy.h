#pragma once
// What each web application may have the broker run as root. The broker
// puts --output=json before the approved words, appends --actor, --client-ip
// and --output=json after them and never alters them, so the policy is the
// only gate between a panel's request and a root command line.
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorix::broker {

inline constexpr size_t kMaxArgs = 64;
inline constexpr size_t kMaxArgBytes = 4096;

// A request that will not be run. key() is a stable snake_case identifier;
// the text is the English sentence the broker writes back.
class Refusal : public std::runtime_error {
 public:
  Refusal(std::string key, const std::string& msg)
      : std::runtime_error(msg), key_(std::move(key)) {}
  const std::string& key() const { return key_; }
  std::string msg() const { return what(); }

 private:
  std::string key_;
};

struct Approved {
  std::vector<std::string> args;  // always the request's words, unchanged
  std::string actor;              // for --actor
  std::string clientIp;           // for --client-ip; "" when `ip` is no address
};

// Approves a request of application `app` ("admin", "portal" or "api") or
// throws a Refusal. `input` (the request's standard input) is not inspected;
// `actor` is read only for "admin" and `session` only for "portal".
Approved authorize(std::string_view app, const std::vector<std::string>& args,
                   std::string_view input, std::string_view ip, std::string_view actor,
                   std::string_view session);

// The value of the single --account= flag after the first two words; throws
// a Refusal when there is none, more than one, or its value is not an
// account name.
std::string accountFlag(const std::vector<std::string>& args);

}  // namespace quorix::broker
