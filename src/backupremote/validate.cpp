/*
 * Checks a backup destination before it is stored or used. validate matches host, user and path
 * against RE2 patterns and parses the port by hand. It also rejects paths holding "..", paths made
 * only of slashes, and numeric hosts that name this machine, throwing InvalidConfig with the first
 * failed check. refuseThisServer resolves the host and compares every address with the addresses
 * the server's interfaces hold now.
 */
#include <arpa/inet.h>
#include <re2/re2.h>

#include "backupremote/backupremote.h"
#include "core/net/host.h"

namespace quorix::backupremote {

namespace {

const RE2& hostPattern() {
  // FullMatch anchors the pattern: 1 to 253 characters, starting and ending with a letter or
  // digit.
  static const RE2 pattern("[A-Za-z0-9]([A-Za-z0-9.-]{0,251}[A-Za-z0-9])?");
  return pattern;
}

const RE2& userPattern() {
  static const RE2 pattern("[a-z_][a-z0-9_-]{0,31}");
  return pattern;
}

const RE2& pathPattern() {
  static const RE2 pattern("/[A-Za-z0-9._/@+-]{0,200}");
  return pattern;
}

bool validPort(const std::string& port) {
  // At most five digits, so the value cannot overflow; "0" and "65536" fail, and "022" passes as
  // 22.
  if (port.empty() || port.size() > 5) return false;
  long value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value >= 1 && value <= 65535;
}

// Read the way ssh's resolver reads a numeric host, so that short and
// numeric spellings of a loopback address ("127.1", "2130706433") count too.
bool isThisMachine(const std::string& host) {
  in_addr a;
  if (::inet_aton(host.c_str(), &a) == 0) return false;
  uint32_t ip = ntohl(a.s_addr);
  return ip == 0 || (ip >> 24) == 127;
}

}  // namespace

void validate(const Config& c) {
  if (!RE2::FullMatch(c.host, hostPattern()))
    throw InvalidConfig("the host must be a name or an address");
  if (!validPort(c.port)) throw InvalidConfig("the port must be between 1 and 65535");
  if (!RE2::FullMatch(c.user, userPattern())) throw InvalidConfig("the user name is invalid");
  if (!RE2::FullMatch(c.path, pathPattern()) || c.path.find("..") != std::string::npos)
    throw InvalidConfig("the path must be absolute, without spaces or ..");
  // The mirror's directory takes the local directory's mode: as root, rsync
  // would make the remote root directory 0700.
  if (c.path.find_first_not_of('/') == std::string::npos)
    throw InvalidConfig("the path cannot be the root directory");
  if (isThisMachine(c.host)) throw InvalidConfig("the host cannot be this machine");
}

void refuseThisServer(const std::string& host) {
  std::vector<net::Prefix> addresses;
  try {
    addresses = net::resolve(host);
  } catch (const net::Unresolved& e) {
    throw net::Unresolved("the host " + host + " cannot be resolved: " + e.what());
  }
  std::vector<net::Prefix> local;
  try {
    local = net::localAddresses();
  } catch (const std::exception& e) {
    // When the local addresses cannot be listed, the destination is refused rather than trusted.
    throw InvalidConfig(std::string("cannot tell whether the host is this machine: ") + e.what());
  }
  for (const net::Prefix& a : addresses)
    if (net::isThisServer(a, local))
      throw InvalidConfig("the host cannot be this machine: it resolves to " + net::ruleString(a));
}

}  // namespace quorix::backupremote
