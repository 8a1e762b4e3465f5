#pragma once
// Time-based one-time passwords (RFC 6238) as authenticator apps make them:
// HMAC-SHA-1, six digits, 30-second steps from the Unix epoch.
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorix::totp {

// The issuer authenticator apps show next to the account.
inline constexpr const char* kIssuer = "quorix";

// The clock the codes are checked against; tests set it.
std::function<std::time_t()>& clock();

// 20 bytes from the secure random source in base32 without padding (32
// characters). Throws secret::GenerationError.
std::string generateSecret();

// "otpauth://totp/ISSUER:LABEL?algorithm=SHA1&digits=6&issuer=…&period=30&secret=…"
// with the label escaped as one path segment and the values as query values.
std::string provisioningUri(std::string_view secret, std::string_view accountLabel,
                            std::string_view issuer);

// The key behind a secret as people type it: trimmed, inner spaces removed,
// any case. Nothing for padding, a character outside base32, a length no
// key is written with, or no key at all.
std::optional<std::string> decodeSecret(std::string_view secret);

// The six digits of one counter; nothing when the secret does not decode.
std::optional<std::string> code(std::string_view secret, std::uint64_t counter);

// The step the code matches now (the current one, then the one before,
// then the one after); nothing when none does or the secret is invalid.
// The comparison takes the same time whatever the digits.
std::optional<std::int64_t> verifyStep(std::string_view secret, std::string_view code);

}  // namespace quorix::totp
