/*
 * Orders dotted version strings by their first three numeric parts, giving -1, 0 or 1, so "1.10"
 * is above "1.9" and "1.2" equals "1.2.0".
 */
#include <charconv>

#include "core/strings.h"
#include "selfupdate/selfupdate.h"

namespace quorix::selfupdate {

namespace {

// "3-beta", "", "+1" and anything else but plain digits count as 0.
unsigned long long part(const std::vector<std::string_view>& parts, size_t i) {
  if (i >= parts.size()) return 0;
  std::string_view p = parts[i];
  unsigned long long n = 0;
  auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), n);
  if (p.empty() || ec != std::errc() || end != p.data() + p.size()) return 0;
  return n;
}

}  // namespace

int compareVersions(std::string_view a, std::string_view b) {
  std::vector<std::string_view> pa = split(a, '.'), pb = split(b, '.');
  for (size_t i = 0; i < 3; i++) {
    unsigned long long x = part(pa, i), y = part(pb, i);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

}  // namespace quorix::selfupdate
