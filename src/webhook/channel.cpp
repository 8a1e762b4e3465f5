/*
 * Validates a webhook's settings. eventTypes turns a comma-separated list into a JSON array of
 * known notification types, and channel checks a Target's e-mail address, URL, method and two
 * optional headers. Both throw outbound::Refused with a message the user can act on, and the list
 * of known types comes from notify::allTypes.
 */
#include <fmt/format.h>

#include <algorithm>

#include "core/json_text.h"
#include "core/strings.h"
#include "notify/notify.h"
#include "webhook/webhook.h"

namespace quorix::webhook {

namespace {

std::string knownTypes(std::string_view separator) {
  std::string out;
  for (const std::string& t : notify::allTypes())
    out += (out.empty() ? "" : std::string(separator)) + t;
  return out;
}

// As the messages quote names: between double quotes, with escapes.
std::string quotedName(std::string_view s) {
  std::string out;
  json::writeString(out, s, false);
  return out;
}

}  // namespace

std::string eventTypes(std::string_view text) {
  const auto& all = notify::allTypes();
  nlohmann::json types = nlohmann::json::array();
  for (std::string_view piece : split(text, ',')) {
    std::string type(trim(piece));
    // Blank pieces and repeats are skipped silently, and first-seen order is kept: "a, ,a,b" gives
    // ["a","b"] when both are known.
    if (type.empty() || std::find(types.begin(), types.end(), type) != types.end()) continue;
    if (std::find(all.begin(), all.end(), type) == all.end())
      throw outbound::Refused(
          fmt::format("unknown event type {} (known: {})", quotedName(type), knownTypes(", ")));
    types.push_back(type);
  }
  // Empty or all-blank input is refused, not stored as an empty array.
  if (types.empty())
    throw outbound::Refused(
        fmt::format("at least one event type is required (known: {})", knownTypes(", ")));
  // dump() gives the compact form, for example ["a","b"].
  return types.dump();
}

void channel(const Target& t) {
  if (!t.email.empty()) outbound::validEmail(t.email);
  // Either channel may be missing, but not both.
  if (t.email.empty() && t.url.empty())
    throw outbound::Refused("give an e-mail address and/or a URL");
  if (!t.url.empty()) outbound::validUrl(t.url);
  if (t.method != "GET" && t.method != "POST")
    throw outbound::Refused("the method must be GET or POST");
  for (auto [key, value] :
       {std::pair(&t.header1Key, &t.header1Value), std::pair(&t.header2Key, &t.header2Value)}) {
    outbound::validHeader(*key, *value);
    if (key->empty() && !value->empty())
      throw outbound::Refused("a header value without a header name");
  }
}

}  // namespace quorix::webhook
