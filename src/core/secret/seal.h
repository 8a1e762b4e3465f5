#pragma once
// Secrets the program must replay (the SMTP relay's password, a webhook's
// header tokens) are stored sealed: AES-256-GCM under a key file of this
// server, so a database dump or backup does not carry them in the clear.
#include <stdexcept>
#include <string>
#include <string_view>

namespace quorix::secret {

inline constexpr const char* kSealKeyPath = "/quorix/config/secret.key";
inline constexpr std::size_t kSealKeyBytes = 32;

// The key file used; tests point it elsewhere.
std::string& sealKeyPath();

// A secret that cannot be sealed or opened. The text names the key file,
// never the secret.
class SealError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The stored form of `plain`: "sealed:v1:" and the base64 of a fresh nonce,
// the cipher text and the tag. `purpose` ("smtp.password", "webhook.header")
// is bound to it, so a sealed value moved to another column does not open.
// Creates the key file when there is none.
std::string seal(std::string_view purpose, std::string_view plain);

// Whether a stored value is in the sealed form.
bool isSealed(std::string_view stored);

// The secret behind a stored value. A value without the "sealed:v1:" prefix
// is a clear text stored by an earlier release and is answered as it is.
// Throws SealError when the key file is missing or short, or the value was
// sealed under another key or purpose (a database restored on another
// server): the operator sets the secret again.
std::string unseal(std::string_view purpose, std::string_view stored);

}  // namespace quorix::secret
