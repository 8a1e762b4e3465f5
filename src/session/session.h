#pragma once
// The customer portal's session tokens. `portal login` mints one after a
// correct password; the broker lets a portal action through only when its
// token verifies for the account the action names. Tokens are stateless:
// replacing the key file withdraws every token at once.
#include <chrono>
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quorix::session {

inline constexpr const char* kKeyPath = "/quorix/config/session.key";
// A shorter key file makes every token invalid and is never replaced.
inline constexpr size_t kKeyBytes = 32;
inline constexpr std::chrono::seconds kLifetime{12 * 3600};

// The package's fixed failures. Their texts never carry the key, the token or
// the expected signature.
enum class Failure { Invalid, Expired, ShortKey };

class Error : public std::runtime_error {
 public:
  explicit Error(Failure f);
  Failure failure() const { return failure_; }

 private:
  Failure failure_;
};

// What the tokens depend on outside the process, replaceable for tests.
struct Ops {
  std::function<std::chrono::system_clock::time_point()> now;
  std::string keyPath;
};
Ops& ops();
Ops defaultOps();

// A token for `account`, valid for kLifetime from now. Creates the key file
// when there is none. Throws Error(ShortKey) when the key file holds fewer
// than kKeyBytes, std::system_error when it cannot be read or created, and
// std::runtime_error when the random source fails.
std::string mint(std::string_view account);

// The account of a well-signed token whose expiry is not before the current
// second. Throws Error(Expired) for a well-signed expired token and
// Error(Invalid) for everything else, a missing or short key included. Never
// creates the key.
std::string verify(std::string_view token);

}  // namespace quorix::session
