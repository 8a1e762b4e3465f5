#pragma once
// Addresses and CIDR blocks as the firewall, the access rules, the IP list
// and the bans store and compare them.
#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorix::net {

enum class Family : std::uint8_t { V4, V6 };

// A block of addresses. An IPv4 address takes the first four bytes and the
// rest stay zero, so equal blocks compare equal byte for byte.
struct Prefix {
  using Bytes = std::array<std::uint8_t, 16>;
  Family family = Family::V4;
  Bytes bytes{};
  int length = 0;

  bool operator==(const Prefix&) const = default;
};

// 32 or 128.
int bitLength(Family family);
inline bool isHost(const Prefix& p) {
  return p.length == bitLength(p.family);
}

// A CIDR block (host bits cleared) or a single address (IPv6-mapped IPv4
// turned into plain IPv4) as a full-length block. Zones, IPv4 fields with
// leading zeros and anything but the standard text forms are refused.
std::optional<Prefix> parseRule(std::string_view text);

// One address alone, unmapped like parseRule does; no "/" accepted.
std::optional<Prefix> parseAddress(std::string_view text);

// One address in its canonical text, as it was seen: an IPv4-mapped address
// keeps its ::ffff:a.b.c.d form (unlike parseAddress, which unmaps it).
std::optional<std::string> addressText(std::string_view text);

// The address alone for a full-length block, else "address/length"; IPv6 in
// the compressed lower-case form of RFC 5952.
std::string ruleString(const Prefix& p);

// parseRule, then ruleString: the text rules are stored and compared in.
std::optional<std::string> canonicalRule(std::string_view text);

// The block of `length` bits that holds `p` (length no greater than p's).
Prefix truncated(const Prefix& p, int length);

// Whether `outer` covers all of `inner` (same family, no longer, same
// network bits).
bool contains(const Prefix& outer, const Prefix& inner);
// Whether the two blocks share at least one address.
bool overlaps(const Prefix& a, const Prefix& b);

// Shortest (broadest) first, then IPv4 before IPv6, then by address.
std::strong_ordering broadestFirst(const Prefix& a, const Prefix& b);

}  // namespace quorix::net
