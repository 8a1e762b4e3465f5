#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace quorix::utf8 {

// Decodes the character at s[i]. Returns its length in bytes, or 0 when the
// bytes there are not valid UTF-8 (overlong forms and surrogates included);
// the caller then treats the single byte at s[i] as invalid.
size_t decode(std::string_view s, size_t i, char32_t* cp);

void append(std::string& out, char32_t cp);

// The number of characters, each invalid byte counted as one.
size_t length(std::string_view s);

inline constexpr char32_t kReplacement = 0xFFFD;

}  // namespace quorix::utf8
