#pragma once
// Webhook destinations: how one event is sent to one of them.
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "outbound/outbound.h"
#include "store/store.h"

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

// One queued delivery as read for a run.
struct Delivery {
  std::string id, webhookId, channel, eventType, payload;
  long long attempts = 0;
};

// One try of one delivery: the destination's settings are read now, so a
// change applies to deliveries already queued.
Outcome attempt(store::Db& db, const Delivery& delivery);
using AttemptFunc = std::function<Outcome(store::Db&, const Delivery&)>;

// The waits before the next try, by the number of tries made: 1 minute,
// 5 minutes, 30 minutes, 2 hours, 6 hours; a sixth failure is final.
inline constexpr std::chrono::seconds kBackoff[] = {
    std::chrono::minutes(1), std::chrono::minutes(5), std::chrono::minutes(30),
    std::chrono::hours(2), std::chrono::hours(6)};

struct Counts {
  long long delivered = 0, failed = 0;
};

// Sends up to 50 due deliveries, oldest first, one after the other, under
// the lock "quorix-webhook-deliver" (another run holding it: nothing done,
// zero counts). Delivered and failed deliveries older than 30 days are
// deleted first. Throws store::DbError when the lock cannot be asked for,
// the due deliveries cannot be read, or an outcome cannot be written.
Counts deliverPending(store::Db& db, const AttemptFunc& tryOne = attempt);

// Enables, disables or deletes (`action`) the destination `id` and audits
// "webhook.ACTION"; answers its name. Throws AppError: "webhook_not_found",
// "update_failed".
std::string setState(store::Db& db, const std::string& id, const std::string& action);

// The subscribed event types written as a JSON array without spaces: the
// comma-separated names of `text`, trimmed, empty pieces and repeats skipped,
// in the order first given. Throws outbound::Refused for an unknown name or
// when none remains.
std::string eventTypes(std::string_view text);

// Whether a destination's settings may be stored: an e-mail address and/or
// a URL that pass their checks, GET or POST, valid headers and no header
// value without a name. Throws outbound::Refused with the first failure.
void channel(const Target& target);

// What the header values and the relay password are sealed for.
inline constexpr std::string_view kHeaderSecret = "webhook.header";
inline constexpr std::string_view kSmtpSecret = "smtp.password";

// A destination as `create` and `update` write it.
struct Destination {
  std::string name, eventTypes;  // eventTypes: the JSON array's text
  Target target;
};

// The values of name, event_types, email, url, http_method, header1_key,
// header1_value, header2_key, header2_value in that order: empty texts NULL,
// header values sealed. Throws AppError "seal_failed".
std::vector<store::Param> columns(const Destination& d);

// A stored secret opened. Throws AppError "unseal_failed".
std::string openSecret(std::string_view purpose, const std::string& stored);

// The function that holds an SMTP conversation; outbound::sendMail unless a
// test replaces it.
using SendMailFunc = std::function<void(const outbound::MailRelay&, const std::string& from,
                                        const std::string& to, const std::string& message)>;
SendMailFunc& sendMailFunc();

// The e-mail of one event through the relay in smtp_settings.
void sendEmail(store::Db& db, const std::string& to, const std::string& event,
               const nlohmann::json& params);

}  // namespace quorix::webhook
