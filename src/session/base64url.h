#pragma once
// URL-safe base64 without padding, as the session token writes its account
// and signature parts.
#include <optional>
#include <string>
#include <string_view>

namespace quorix::session {

std::string base64urlEncode(std::string_view bytes);

// Only the canonical encoding decodes: a padding character, a character
// outside the alphabet, an impossible length or stray low bits in the last
// character give nothing, so no two token texts carry the same account.
std::optional<std::string> base64urlDecode(std::string_view text);

}  // namespace quorix::session
