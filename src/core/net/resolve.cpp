/*
 * Resolves host names through getaddrinfo behind resolveFunc, so a test can swap the lookup;
 * resolve calls whatever resolveFunc holds at that moment.
 */
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>

#include "core/net/host.h"

namespace quorix::net {

namespace {

std::vector<Prefix> lookUp(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Asking for one socket type keeps getaddrinfo from listing each address once per type; the loop
  // below still drops repeats and keeps the order they were first seen in.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (rc != 0)
    throw Unresolved(rc == EAI_SYSTEM ? std::string("system error") : ::gai_strerror(rc));
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(list, ::freeaddrinfo);
  std::vector<Prefix> out;
  for (const addrinfo* a = list; a; a = a->ai_next)
    if (auto p = fromSockaddr(a->ai_addr); p && std::find(out.begin(), out.end(), *p) == out.end())
      out.push_back(*p);
  // An answer whose entries are all of another family counts as unresolved too.
  if (out.empty()) throw Unresolved("no address");
  return out;
}

}  // namespace

ResolveFunc& resolveFunc() {
  static ResolveFunc resolveOne = lookUp;
  return resolveOne;
}

std::vector<Prefix> resolve(const std::string& host) {
  return resolveFunc()(host);
}

}  // namespace quorix::net
