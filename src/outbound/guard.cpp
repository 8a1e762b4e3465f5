#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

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
  char text[INET6_ADDRSTRLEN] = "";
  if (address->sa_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text,
                sizeof text);
  } else if (address->sa_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
                sizeof text);
  } else {
    throw Refused("connections of this kind are not allowed");
  }
  auto parsed = net::parseAddress(text);
  if (!parsed) throw Refused(std::string("connections to ") + text + " are not allowed");
  if (blocked(*parsed))
    throw Refused("connections to " + net::ruleString(*parsed) + " are not allowed");
}

}  // namespace quorix::outbound
