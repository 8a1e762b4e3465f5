#pragma once
// What a name stands for on this machine: the addresses a host name
// resolves to, and the addresses this server's own interfaces hold, both
// read at the moment they are asked for (a DHCP lease or a new interface
// changes them between two runs). Tests replace either operation.
#include <sys/socket.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/net/prefix.h"

namespace quorix::net {

// A host name that resolves to nothing, with the resolver's reason.
class Unresolved : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Every address `host` resolves to (a numeric host as it reads, "127.1"
// included), IPv4-mapped addresses unmapped. Throws Unresolved.
using ResolveFunc = std::function<std::vector<Prefix>(const std::string& host)>;
ResolveFunc& resolveFunc();
std::vector<Prefix> resolve(const std::string& host);

// The addresses assigned to this server's interfaces now, loopback
// included. Throws std::system_error when they cannot be read.
using LocalAddressesFunc = std::function<std::vector<Prefix>()>;
LocalAddressesFunc& localAddressesFunc();
std::vector<Prefix> localAddresses();

// The IP address of a socket address; nothing for another family.
std::optional<Prefix> fromSockaddr(const sockaddr* address);

// Whether a connection to `address` would reach this server itself: a
// loopback or unspecified address, or one its interfaces hold now.
bool isThisServer(const Prefix& address);
// The same against addresses already read with localAddresses(), for a
// caller that judges several at once.
bool isThisServer(const Prefix& address, const std::vector<Prefix>& local);

}  // namespace quorix::net
