#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace quorix {

// Control characters become spaces and invalid UTF-8 becomes U+FFFD; then the
// text is cut to at most n bytes, never inside a character.
std::string clip(std::string_view s, size_t n);

}  // namespace quorix
