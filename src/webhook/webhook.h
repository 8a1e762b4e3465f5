#pragma once
// Webhook destinations: how one event is sent to one of them.
#include <nlohmann/json.hpp>
#include <string>

#include "outbound/outbound.h"

namespace quorix::webhook {

// A destination's sending settings, read at each attempt.
struct Target {
  std::string url, method = "POST";
  std::string header1Key, header1Value, header2Key, header2Value;  // empty: none
  std::string email;
};

// The result of one try: the answer's status (0 when none came) and, for a
// failure, the reason to record.
struct Outcome {
  long code = 0;
  std::string error;
  bool ok() const { return error.empty(); }
};

// The request for one event: GET carries the event and its parameters in
// the query, anything else POSTs them as JSON; the destination's headers in
// canonical form, the second replacing the first of the same name, an
// invalid one left out. Throws outbound::Refused when the URL no longer
// passes the checks.
outbound::HttpRequest httpRequest(const std::string& event, const nlohmann::json& params,
                                  const Target& target);

// One HTTP try: 2xx is success; any other status "unexpected status N"; no
// answer "request failed: REASON".
Outcome sendHttp(const std::string& event, const nlohmann::json& params, const Target& target);

// "X-Token" for "x-TOKEN": each word's first letter upper case, the rest
// lower case.
std::string canonicalHeader(std::string name);

}  // namespace quorix::webhook
