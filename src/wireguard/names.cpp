#include <arpa/inet.h>
#include <re2/re2.h>

#include <string>

#include "core/strings.h"
#include "wireguard/wireguard.h"

namespace quorix::wireguard {

namespace {

const char* failureText(Failure f) {
  switch (f) {
    case Failure::InvalidName:
      return "name must be 1-50 characters: letters, digits, dash, underscore";
    case Failure::DeviceMissing:
      return "no device with that name";
    case Failure::SubnetFull:
      return "no free address left in the tunnel subnet";
    case Failure::NoEndpoint:
      return "WG_ENDPOINT is not set in quorix.conf";
    case Failure::BadEndpoint:
      return "endpoint must be a hostname or an IP address, without port";
  }
  return "";
}

bool isIp(std::string_view s) {
  std::string text(s);
  unsigned char buf[16];
  if (inet_pton(AF_INET, text.c_str(), buf) == 1) return true;
  // An IPv6 address may carry a zone ("fe80::1%eth0"). The zone is an
  // interface name: it lands in every client's Endpoint line, where a blank
  // or a "#" would break the file.
  auto pct = text.find('%');
  if (pct != std::string::npos) {
    static const RE2 zone("[A-Za-z0-9._-]{1,15}");
    if (!RE2::FullMatch(text.substr(pct + 1), zone)) return false;
    text.resize(pct);
  }
  return inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

}  // namespace

Error::Error(Failure f) : std::runtime_error(failureText(f)), failure_(f) {}

bool validName(std::string_view name) {
  if (name.empty() || name.size() > 50) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool validEndpoint(std::string_view s) {
  if (isIp(s)) return true;
  if (s.empty() || s.size() > 253) return false;
  static const RE2 label("[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?");
  for (std::string_view part : split(s, '.'))
    if (!RE2::FullMatch(re2::StringPiece(part.data(), part.size()), label)) return false;
  return true;
}

std::string address6For(std::string_view address4) {
  auto dot = address4.rfind('.');
  return "fd42:42:42::" + std::string(address4.substr(dot == std::string_view::npos ? 0 : dot + 1));
}

std::string hideKeys(std::string_view text) {
  // Broader than a valid key on purpose: a tool echoes malformed keys too.
  static const RE2 key("[A-Za-z0-9+/]{40,}={0,2}");
  std::string out(text);
  RE2::GlobalReplace(&out, key, "(key hidden)");
  return out;
}

}  // namespace quorix::wireguard
