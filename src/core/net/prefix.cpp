#include "core/net/prefix.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

namespace quorix::net {

int bitLength(Family family) {
  return family == Family::V4 ? 32 : 128;
}

namespace {

// inet_pton reads a C string: a NUL inside the text would end it early and
// let trailing garbage through.
std::optional<Prefix> parseBare(std::string_view text) {
  if (text.empty() || text.size() > INET6_ADDRSTRLEN || text.find('\0') != text.npos)
    return std::nullopt;
  std::string s(text);
  Prefix p;
  if (s.find(':') == s.npos) {
    in_addr a;
    if (inet_pton(AF_INET, s.c_str(), &a) != 1) return std::nullopt;
    std::memcpy(p.bytes.data(), &a, 4);
    p.family = Family::V4;
    p.length = 32;
  } else {
    in6_addr a;
    if (inet_pton(AF_INET6, s.c_str(), &a) != 1) return std::nullopt;
    std::memcpy(p.bytes.data(), &a, 16);
    p.family = Family::V6;
    p.length = 128;
  }
  return p;
}

bool isMapped(const Prefix& p) {
  if (p.family != Family::V6) return false;
  for (int i = 0; i < 10; i++)
    if (p.bytes[i] != 0) return false;
  return p.bytes[10] == 0xff && p.bytes[11] == 0xff;
}

void clearHostBits(Prefix& p) {
  for (int i = 0; i < 16; i++) {
    int keep = p.length - i * 8;
    if (keep >= 8) continue;
    p.bytes[i] &= keep <= 0 ? 0 : static_cast<std::uint8_t>(0xff << (8 - keep));
  }
}

// Decimal without sign or leading zeros, as a prefix length is written.
std::optional<int> parseLength(std::string_view s, int max) {
  if (s.empty() || s.size() > 3 || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  int n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n > max) return std::nullopt;
  return n;
}

std::string formatV4(const std::uint8_t* b) {
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
         std::to_string(b[3]);
}

// Written out rather than left to inet_ntop, which also prints IPv4-compatible
// addresses (::1.2.3.4) in dotted form; RFC 5952 keeps that for mapped ones.
std::string formatV6(const Prefix& p) {
  if (isMapped(p)) return "::ffff:" + formatV4(p.bytes.data() + 12);
  unsigned words[8];
  for (int i = 0; i < 8; i++) words[i] = p.bytes[2 * i] << 8 | p.bytes[2 * i + 1];
  int bestStart = -1, bestLen = 0;
  for (int i = 0; i < 8;) {
    if (words[i] != 0) {
      i++;
      continue;
    }
    int j = i;
    while (j < 8 && words[j] == 0) j++;
    if (j - i > bestLen) bestStart = i, bestLen = j - i;
    i = j;
  }
  if (bestLen < 2) bestStart = -1;
  std::string out;
  char buf[8];
  for (int i = 0; i < 8; i++) {
    if (i == bestStart) {
      out += "::";
      i += bestLen - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    std::snprintf(buf, sizeof buf, "%x", words[i]);
    out += buf;
  }
  return out;
}

}  // namespace

std::optional<Prefix> parseAddress(std::string_view text) {
  auto p = parseBare(text);
  if (p && isMapped(*p)) {
    Prefix v4;
    std::memcpy(v4.bytes.data(), p->bytes.data() + 12, 4);
    v4.length = 32;
    return v4;
  }
  return p;
}

std::optional<Prefix> parseRule(std::string_view text) {
  size_t slash = text.find('/');
  if (slash == text.npos) return parseAddress(text);
  // A block keeps the family it is written in: ::ffff:0:0/96 stays IPv6. A
  // full-length mapped block is one IPv4 address, though, and must read as
  // that address: its text is what every later read parses again.
  auto head = text.substr(0, slash);
  auto p = parseBare(head);
  if (!p) return std::nullopt;
  auto length = parseLength(text.substr(slash + 1), bitLength(p->family));
  if (!length) return std::nullopt;
  if (*length == 128 && isMapped(*p)) return parseAddress(head);
  p->length = *length;
  clearHostBits(*p);
  return p;
}

std::optional<std::string> addressText(std::string_view text) {
  auto p = parseBare(text);
  if (!p) return std::nullopt;
  return ruleString(*p);
}

std::string ruleString(const Prefix& p) {
  std::string out = p.family == Family::V4 ? formatV4(p.bytes.data()) : formatV6(p);
  if (!isHost(p)) out += "/" + std::to_string(p.length);
  return out;
}

std::optional<std::string> canonicalRule(std::string_view text) {
  auto p = parseRule(text);
  if (!p) return std::nullopt;
  return ruleString(*p);
}

Prefix truncated(const Prefix& p, int length) {
  Prefix out = p;
  out.length = length < p.length ? length : p.length;
  clearHostBits(out);
  return out;
}

bool contains(const Prefix& outer, const Prefix& inner) {
  if (outer.family != inner.family || outer.length > inner.length) return false;
  return truncated(inner, outer.length) == truncated(outer, outer.length);
}

bool overlaps(const Prefix& a, const Prefix& b) {
  return contains(a, b) || contains(b, a);
}

std::strong_ordering broadestFirst(const Prefix& a, const Prefix& b) {
  if (auto c = a.length <=> b.length; c != 0) return c;
  if (auto c = a.family <=> b.family; c != 0) return c;
  return a.bytes <=> b.bytes;
}

}  // namespace quorix::net
