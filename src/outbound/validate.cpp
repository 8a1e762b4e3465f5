#include <re2/re2.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "core/curl/curl.h"
#include "core/email.h"
#include "core/strings.h"
#include "outbound/outbound.h"

namespace quorix::outbound {

namespace {

struct UrlParts {
  std::string scheme, userinfo, host;
  bool hasAuthority = false, hasUserinfo = false;
};

bool validScheme(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

// Spaces and control characters anywhere: libcurl refuses to send such a
// URL, so a destination holding one could never be delivered to.
bool hasSpaceOrControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; });
}

// scheme://[userinfo@]host[:port][/path][?query][#fragment]; nullopt when
// the text is no URL of that shape.
std::optional<UrlParts> splitUrl(std::string_view text) {
  if (hasSpaceOrControl(text)) return std::nullopt;
  UrlParts u;
  size_t colon = text.find(':');
  if (colon == std::string_view::npos || !validScheme(text.substr(0, colon))) return std::nullopt;
  u.scheme = std::string(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 1);
  if (!startsWith(rest, "//")) return u;
  u.hasAuthority = true;
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    u.hasUserinfo = true;
    authority.remove_prefix(at + 1);
  }
  std::string_view port;
  if (startsWith(authority, "[")) {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    u.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else {
    size_t c = authority.rfind(':');
    u.host = std::string(authority.substr(0, c));
    if (c != std::string_view::npos) port = authority.substr(c + 1);
  }
  for (char c : port)
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  return u;
}

bool isHttp(const std::string& scheme) {
  std::string lower = scheme;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower == "http" || lower == "https";
}

}  // namespace

void validUrl(std::string_view text) {
  if (text.size() > 2000) throw Refused("the URL is too long");
  if (hasSpaceOrControl(text)) throw Refused("the URL cannot contain spaces or control characters");
  auto u = splitUrl(text);
  if (!u || !isHttp(u->scheme) || !u->hasAuthority || u->host.empty() || u->hasUserinfo)
    throw Refused("the URL must be http:// or https:// with a host and no credentials");
  // Names are not resolved here: the guard checks what they resolve to at
  // each connection.
  if (auto ip = net::parseAddress(u->host); ip && blocked(*ip))
    throw Refused("this address cannot be called from the panel");
  // Anything else libcurl will not send (a host holding characters no name
  // has, a port above 65535, ...) would fail every attempt.
  if (std::string why = curl::urlRefusal(std::string(text)); !why.empty())
    throw Refused("the URL cannot be sent: " + why);
}

std::string urlHost(std::string_view url) {
  auto u = splitUrl(url);
  return u ? u->host : std::string();
}

void validHeader(std::string_view name, std::string_view value) {
  if (name.empty()) return;
  static const RE2 pattern("[A-Za-z0-9-]{1,100}");
  static const char* const forbidden[] = {"host",       "content-length", "transfer-encoding",
                                          "connection", "content-type",   "upgrade"};
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  bool ok = RE2::FullMatch(re2::StringPiece(name.data(), name.size()), pattern);
  for (const char* f : forbidden)
    if (lower == f) ok = false;
  if (!ok) throw Refused("invalid header name");
  if (value.size() > 1000 || value.find_first_of(std::string_view("\r\n\0", 3)) != value.npos)
    throw Refused("invalid header value");
}

void validEmail(std::string_view text) {
  // One address, and only its address part: no display name, brackets,
  // comments or white space outside a quoted local part.
  bool ok = text.size() < 256 && validEmailAddress(text);
  bool quoted = false;
  for (size_t i = 0; ok && i < text.size(); i++) {
    char c = text[i];
    if (quoted) {
      if (c == '\\')
        i++;
      else if (c == '"')
        quoted = false;
      continue;
    }
    if (c == '"')
      quoted = true;
    else if (std::isspace(static_cast<unsigned char>(c)) || std::strchr("()<>,;", c))
      ok = false;
  }
  if (!ok) throw Refused("invalid e-mail address");
}

std::string valueText(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  if (value.is_number()) {
    // The shortest text that reads back as the same double, in exponent
    // form from a million up and below 0.0001.
    double d = value.get<double>();
    char buf[64];
    auto sci = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view s(buf, static_cast<size_t>(sci.ptr - buf));
    int exp = std::atoi(std::string(s.substr(s.find('e') + 1)).c_str());
    if (exp < -4 || exp >= 6) return std::string(s);
    auto fixed = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    return std::string(buf, static_cast<size_t>(fixed.ptr - buf));
  }
  return value.dump();
}

}  // namespace quorix::outbound
