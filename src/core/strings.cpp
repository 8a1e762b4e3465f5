/*
 * Splits text into fields or words and reads a whole decimal integer; the pieces are views into
 * the caller's text, so they stay valid only while that text does.
 */
#include "core/strings.h"

namespace quorix {

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t end = s.find(sep, start);
    if (end == std::string_view::npos) {
      // Every separator yields a field, so "a,,b" gives three parts and "" gives a single empty
      // part.
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, end - start));
    start = end + 1;
  }
}

std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  for (size_t i = 0; i < s.size();) {
    while (i < s.size() && isSpace(s[i])) i++;
    size_t start = i;
    while (i < s.size() && !isSpace(s[i])) i++;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

std::optional<long long> parseInt(std::string_view s) {
  // from_chars takes only a minus sign, so a leading plus is dropped here; a lone "+" then fails
  // as empty.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  long long value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

}  // namespace quorix
