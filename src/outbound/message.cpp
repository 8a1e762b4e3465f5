/*
 * Builds the plain-text mail for one event from its type and params, rendering each value with
 * valueText.
 */
#include <fmt/format.h>

#include <algorithm>

#include "outbound/outbound.h"

namespace quorix::outbound {

std::string eventMessage(const std::string& to, const std::string& from,
                         const std::string& eventType, const nlohmann::json& params) {
  std::string out = fmt::format(
      "To: {}\r\nFrom: {}\r\nSubject: [quorix] {}\r\nContent-Type: text/plain; "
      "charset=utf-8\r\n\r\n",
      to, from, eventType);
  out += fmt::format("Event: {}\n\n", eventType);
  // Null or any non-object params leave just the header and the Event line.
  if (!params.is_object()) return out;
  // nlohmann's objects keep their keys in order.
  for (const auto& [name, value] : params.items()) {
    std::string line = name + ": " + valueText(value);
    // CR and LF become spaces so no value can start another line.
    std::replace(line.begin(), line.end(), '\r', ' ');
    std::replace(line.begin(), line.end(), '\n', ' ');
    out += line + "\n";
  }
  return out;
}

}  // namespace quorix::outbound
