/*
 * Builds the HTTP request for one webhook event and sends it, turning every result into an
 * Outcome. sendHttp calls httpRequest, which checks the URL and then picks GET or POST. A GET
 * rebuilds the URL's query through withEventQuery, with formDecode reading the old pairs and
 * formEncode writing the new ones; any other method sends a JSON body. addHeader then merges the
 * destination's two headers in canonical form. An exception while building or sending becomes code
 * 0 with a reason, and a status outside 2xx is kept with "unexpected status".
 */
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <vector>

#include "core/strings.h"
#include "webhook/webhook.h"

namespace quorix::webhook {

namespace {

// Form encoding, as query strings are written: a space as "+", the
// unreserved characters as they are, every other byte %XX.
std::string formEncode(std::string_view s) {
  std::string out;
  // Works byte by byte, so each byte of a multi-byte UTF-8 character gets its own escape: "a b/é"
  // gives "a+b%2F%C3%A9".
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// A hex digit's value in either case, or -1, which formDecode reads as "not a hex digit".
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string formDecode(std::string_view s) {
  std::string out;
  // A '+' becomes a space. A '%' is decoded only when two hex digits follow it, so a trailing "%4"
  // or "%zz" stays as written; after a decode, i skips the two digits.
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 &&
               hexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The URL with its query replaced by the event and its parameters, every
// name once, in name order.
std::string withEventQuery(const std::string& url, const std::string& event,
                           const nlohmann::json& params) {
  // The fragment is cut off first so that a '?' inside it is not taken for the query; it is
  // appended unchanged at the end.
  size_t hash = url.find('#');
  std::string fragment = hash == std::string::npos ? "" : url.substr(hash);
  std::string rest = url.substr(0, hash);
  size_t question = rest.find('?');
  std::string base = rest.substr(0, question);
  // Old pairs are decoded and kept by name, each value of a repeated name kept, and a pair without
  // '=' gets an empty value.
  std::map<std::string, std::vector<std::string>> query;
  if (question != std::string::npos) {
    for (std::string_view pair : split(std::string_view(rest).substr(question + 1), '&')) {
      if (pair.empty()) continue;
      size_t eq = pair.find('=');
      query[formDecode(pair.substr(0, eq))].push_back(
          eq == std::string_view::npos ? "" : formDecode(pair.substr(eq + 1)));
    }
  }
  query["event"] = {event};
  // Parameters that are not a JSON object add nothing.
  if (params.is_object())
    for (const auto& [name, value] : params.items()) query[name] = {outbound::valueText(value)};
  std::string text;
  for (const auto& [name, values] : query)
    for (const std::string& v : values)
      text += (text.empty() ? "" : "&") + formEncode(name) + "=" + formEncode(v);
  // The query is never empty, since "event" is always in it.
  return base + "?" + text + fragment;
}

void addHeader(outbound::HttpRequest& req, const std::string& key, const std::string& value) {
  // A header without a name is skipped, and one that validHeader refuses is dropped without
  // failing the send.
  if (key.empty()) return;
  try {
    outbound::validHeader(key, value);
  } catch (const outbound::Refused&) {
    return;  // left out, as it was when it was stored
  }
  std::string name = canonicalHeader(key);
  // A name already present gets the new value in place, so a destination header can replace the
  // POST's Content-Type or the first destination header.
  for (auto& [n, v] : req.headers) {
    if (n == name) {
      v = value;
      return;
    }
  }
  req.headers.emplace_back(name, value);
}

}  // namespace

std::string canonicalHeader(std::string name) {
  bool upper = true;
  for (char& c : name) {
    c = static_cast<char>(upper ? std::toupper(static_cast<unsigned char>(c))
                                : std::tolower(static_cast<unsigned char>(c)));
    upper = c == '-';
  }
  return name;
}

outbound::HttpRequest httpRequest(const std::string& event, const nlohmann::json& params,
                                  const Target& target) {
  outbound::validUrl(target.url);
  outbound::HttpRequest req;
  // Any method other than exactly "GET", "get" and empty included, is sent as POST.
  req.method = target.method == "GET" ? "GET" : "POST";
  if (req.method == "GET") {
    req.url = withEventQuery(target.url, event, params);
  } else {
    req.url = target.url;
    nlohmann::json body = {{"event", event}, {"params", params}};
    // Compact JSON with non-ASCII kept as is; invalid UTF-8 is replaced by U+FFFD instead of
    // throwing.
    req.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    req.headers.emplace_back("Content-Type", "application/json");
  }
  addHeader(req, target.header1Key, target.header1Value);
  addHeader(req, target.header2Key, target.header2Value);
  return req;
}

Outcome sendHttp(const std::string& event, const nlohmann::json& params, const Target& target) {
  outbound::HttpRequest req;
  try {
    req = httpRequest(event, params, target);
  } catch (const outbound::Refused& e) {
    // A refusal's own message is the reason, other build failures get a prefix, and both carry
    // code 0 as nothing was sent.
    return {0, e.what()};
  } catch (const std::exception& e) {
    return {0, std::string("building the request: ") + e.what()};
  }
  long code;
  try {
    code = outbound::sendHttp(req);
  } catch (const std::exception& e) {
    return {0, std::string("request failed: ") + e.what()};
  }
  // Only 200 to 299 count as success; any other code is returned with its reason.
  if (code >= 200 && code <= 299) return {code, ""};
  return {code, fmt::format("unexpected status {}", code)};
}

}  // namespace quorix::webhook
