// The text fields of the snapshot: each is empty when it cannot be read.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sched.h>
#include <unistd.h>

#include <ctime>

#include "core/strings.h"
#include "sysinfo/names.h"
#include "sysinfo/sysinfo.h"

namespace quorix::sysinfo {

namespace {

// The first line of `path` beginning with `prefix`, without the prefix.
std::string lineAfter(const std::string& path, std::string_view prefix) {
  std::string text;
  try {
    // An unreadable file counts as having no such line, so callers get an empty field rather than
    // an exception.
    text = readFile()(path);
  } catch (const std::exception&) {
    return "";
  }
  for (std::string_view line : split(text, '\n'))
    if (startsWith(line, prefix)) return std::string(line.substr(prefix.size()));
  return "";
}

bool isIPv4Mapped(const in6_addr& a) {
  return IN6_IS_ADDR_V4MAPPED(&a);
}

}  // namespace

std::string hostname() {
  char name[256] = {};
  // The zeroed buffer and the length one short of its size keep the name NUL-terminated even when
  // it is cut.
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

Addresses addresses() {
  Addresses found;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return found;
  char text[INET6_ADDRSTRLEN];
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr) continue;
    if (a->ifa_addr->sa_family == AF_INET) {
      in_addr addr = reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr;
      if ((ntohl(addr.s_addr) >> 24) == 127 || !found.ip.empty()) continue;
      if (::inet_ntop(AF_INET, &addr, text, sizeof text)) found.ip = text;
    } else if (a->ifa_addr->sa_family == AF_INET6) {
      in6_addr addr = reinterpret_cast<sockaddr_in6*>(a->ifa_addr)->sin6_addr;
      if (IN6_IS_ADDR_LOOPBACK(&addr)) continue;
      if (isIPv4Mapped(addr)) {
        // An IPv4 address in IPv6 clothing counts as IPv4.
        if ((addr.s6_addr[12] == 127) || !found.ip.empty()) continue;
        if (::inet_ntop(AF_INET, &addr.s6_addr[12], text, sizeof text)) found.ip = text;
      } else if (!IN6_IS_ADDR_LINKLOCAL(&addr) && found.ipv6.empty()) {
        if (::inet_ntop(AF_INET6, &addr, text, sizeof text)) found.ipv6 = text;
      }
    }
  }
  ::freeifaddrs(list);
  return found;
}

std::string osName() {
  std::string line = lineAfter("/etc/os-release", "PRETTY_NAME=");
  std::string_view name = line;
  while (!name.empty() && name.front() == '"') name.remove_prefix(1);
  while (!name.empty() && name.back() == '"') name.remove_suffix(1);
  return std::string(name);
}

std::string platform() {
  // It exits 1 when it finds no virtualisation, printing "none".
  std::string said = proc::trimmed(run()({"systemd-detect-virt"}).out);
  return said.empty() ? "unknown" : said;
}

std::string cpuModel() {
  std::string rest = lineAfter("/proc/cpuinfo", "model name");
  // "\t: X CPU" gives "X CPU"; a line without a colon, or no such line, gives "".
  size_t colon = rest.find(':');
  if (colon == rest.npos) return "";
  return std::string(trim(std::string_view(rest).substr(colon + 1)));
}

int cpuCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask counts the CPUs this process may run on, which can be fewer than those
  // online; the online count is used only if the mask cannot be read, and 0 if both fail.
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 0;
}

std::string serverTime() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  if (!::localtime_r(&now, &local)) return "";
  char text[64];
  // %Z is the local zone's abbreviation; strftime answers 0 when the text does not fit, which
  // gives "".
  size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %Z", &local);
  return std::string(text, n);
}

std::string unameField(const char* option) {
  proc::Output out = run()({"uname", option});
  // Trimming drops the newline uname prints; a failed run gives "".
  return out.ok() ? proc::trimmed(out.out) : "";
}

}  // namespace quorix::sysinfo
