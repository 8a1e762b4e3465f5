/*
 * Builds the failure envelope by hand, so its indentation and key order never change; each value
 * goes through json::writeString without HTML escaping.
 */
#include "core/envelope.h"

#include "core/json_text.h"

namespace quorix {

std::string errorEnvelope(std::string_view code, std::string_view key, std::string_view msg) {
  std::string out = "{\n  \"success\": false,\n  \"errors\": {\n    \"code\": ";
  json::writeString(out, code, false);
  out += ",\n    \"key\": ";
  json::writeString(out, key, false);
  out += ",\n    \"msg\": ";
  json::writeString(out, msg, false);
  out += "\n  }\n}\n";
  return out;
}

}  // namespace quorix
