/*
 * Makes text printable one character at a time, then cuts it to a byte limit on a character
 * boundary.
 */
#include "core/clip.h"

#include "core/utf8.h"

namespace quorix {

std::string clip(std::string_view s, size_t n) {
  std::string clean;
  clean.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      clean += (c < 32 || c == 127) ? ' ' : static_cast<char>(c);
      i++;
      continue;
    }
    char32_t cp;
    size_t len = utf8::decode(s, i, &cp);
    if (len == 0) {
      utf8::append(clean, utf8::kReplacement);
      // An undecodable byte becomes U+FFFD and decoding resumes at the next byte, so the output
      // can be longer than the input.
      i++;
    } else {
      clean.append(s.substr(i, len));
      i += len;
    }
  }
  if (clean.size() <= n) return clean;
  size_t cut = n;
  while (cut > 0 && (static_cast<unsigned char>(clean[cut]) & 0xC0) == 0x80) cut--;
  clean.resize(cut);
  return clean;
}

}  // namespace quorix
