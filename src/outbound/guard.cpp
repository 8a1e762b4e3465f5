#include <optional>

#include "core/net/host.h"
#include "outbound/outbound.h"

namespace quorix::outbound {

namespace {

net::Prefix block(const char* text) {
  return *net::parseRule(text);
}

}  // namespace

bool blocked(const net::Prefix& address) {
  // parseRule has already turned ::ffff:a.b.c.d into plain IPv4.
  static const net::Prefix nets[] = {
      block("127.0.0.0/8"),    block("::1/128"),         block("0.0.0.0/32"),  block("::/128"),
      block("169.254.0.0/16"), block("fe80::/10"),       block("224.0.0.0/4"), block("ff00::/8"),
      block("10.8.0.0/24"),    block("fd42:42:42::/64"),
  };
  for (const net::Prefix& n : nets)
    if (net::contains(n, address)) return true;
  return false;
}

void checkConnect(const sockaddr* address) {
  std::optional<net::Prefix> ip = net::fromSockaddr(address);
  if (!ip) throw Refused("connections of this kind are not allowed");
  const std::string refused = "connections to " + net::ruleString(*ip) + " are not allowed";
  if (blocked(*ip)) throw Refused(refused);
  // The server's own addresses are read now, at each attempt: its services
  // listen on them as they do on loopback.
  bool own = true;
  try {
    own = net::isThisServer(*ip);
  } catch (const std::exception& e) {
    throw Refused(refused + " (" + e.what() + ")");
  }
  if (own) throw Refused(refused);
}

}  // namespace quorix::outbound
