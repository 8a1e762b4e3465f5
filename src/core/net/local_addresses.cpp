/*
 * Lists this machine's interface addresses through getifaddrs and judges whether an address is the
 * server itself. localAddresses calls whatever localAddressesFunc holds, which is readInterfaces
 * unless a test replaced it, so each call reads the interfaces anew. Socket addresses become
 * Prefix values through fromSockaddr, which goes by way of the text form so that parseAddress
 * unmaps IPv4-mapped addresses.
 */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>

#include "core/net/host.h"

namespace quorix::net {

namespace {

std::vector<Prefix> readInterfaces() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0)
    throw std::system_error(errno, std::generic_category(), "reading the interfaces' addresses");
  std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owner(list, ::freeifaddrs);
  std::vector<Prefix> out;
  // Entries without an address or of another family, such as link-layer ones, are skipped.
  for (const ifaddrs* i = list; i; i = i->ifa_next)
    if (i->ifa_addr)
      if (auto p = fromSockaddr(i->ifa_addr)) out.push_back(*p);
  return out;
}

}  // namespace

std::optional<Prefix> fromSockaddr(const sockaddr* a) {
  char text[INET6_ADDRSTRLEN] = "";
  if (a->sa_family == AF_INET)
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, text, sizeof text);
  else if (a->sa_family == AF_INET6)
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr, text, sizeof text);
  else
    return std::nullopt;
  return parseAddress(text);
}

LocalAddressesFunc& localAddressesFunc() {
  static LocalAddressesFunc read = readInterfaces;
  return read;
}

std::vector<Prefix> localAddresses() {
  return localAddressesFunc()();
}

bool isThisServer(const Prefix& address, const std::vector<Prefix>& local) {
  static const Prefix self[] = {*parseRule("127.0.0.0/8"), *parseRule("::1/128"),
                                *parseRule("0.0.0.0/32"), *parseRule("::/128")};
  for (const Prefix& p : self)
    if (contains(p, address)) return true;
  return std::find(local.begin(), local.end(), address) != local.end();
}

bool isThisServer(const Prefix& address) {
  return isThisServer(address, localAddresses());
}

}  // namespace quorix::net
