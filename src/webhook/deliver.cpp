/*
 * Works through the webhook delivery queue. deliverPending takes a named database lock so that
 * only one run proceeds, prunes settled rows older than 30 days, loads up to 50 due pending
 * deliveries oldest first, and then calls tryOne and record for each. attempt is the usual tryOne:
 * it loads the webhook's target, decodes the stored payload and sends it by e-mail through
 * sendEmail or by HTTP through sendHttp. record turns the Outcome into a delivered, retried or
 * failed row, spacing retries by kBackoff on the database's clock. sendMailFunc is replaceable so
 * tests can capture mail.
 */
#include <fmt/format.h>

#include <optional>
#include <stdexcept>

#include "core/clip.h"
#include "core/secret/seal.h"
#include "webhook/webhook.h"

namespace quorix::webhook {

namespace {

constexpr const char* kLock = "quorix-webhook-deliver";
constexpr int kBatch = 50;
constexpr size_t kErrorBytes = 500;

// The answer's status, NULL when none came.
store::Param codeParam(long code) {
  // A code of 0 means no response came, and it is stored as NULL.
  return code == 0 ? store::Param(nullptr) : store::Param(static_cast<long long>(code));
}

void record(store::Db& db, const Delivery& d, const Outcome& o) {
  if (o.ok()) {
    db.exec(
        "UPDATE webhook_deliveries SET status = 'delivered', attempts = attempts + 1,"
        " response_code = ?, last_error = NULL WHERE id = ?",
        {codeParam(o.code), d.id});
    return;
  }
  // A relay's reply need not be UTF-8, and a byte cut can split a
  // character: either would make a strict server refuse the update and stall
  // the queue at this delivery.
  std::string error = clip(o.error, kErrorBytes);
  // d.attempts is the count before this try: after five earlier tries, this failure marks the row
  // failed with attempts stored as 6.
  if (d.attempts >= 5) {
    db.exec(
        "UPDATE webhook_deliveries SET status = 'failed', attempts = ?, last_error = ?,"
        " response_code = ? WHERE id = ?",
        {d.attempts + 1, error, codeParam(o.code), d.id});
    return;
  }
  // Counted on the database's clock, which the due test compares with.
  db.exec(
      "UPDATE webhook_deliveries SET attempts = ?, next_attempt_at = NOW() + INTERVAL ? SECOND,"
      " last_error = ?, response_code = ? WHERE id = ?",
      {d.attempts + 1, static_cast<long long>(kBackoff[d.attempts].count()), error,
       codeParam(o.code), d.id});
}

}  // namespace

Counts deliverPending(store::Db& db, const AttemptFunc& tryOne) {
  Counts counts;
  std::optional<store::NamedLock> held;
  try {
    // A wait of 0 means the lock is not waited for; a held lock ends this run with zero counts.
    held.emplace(db, kLock, 0);
  } catch (const store::NamedLock::Busy&) {
    return counts;  // another run is at it
  }
  try {
    db.exec(
        "DELETE FROM webhook_deliveries WHERE status <> 'pending'"
        " AND created_at < NOW() - INTERVAL 30 DAY");
  } catch (const std::exception&) {
    // Old rows wait for the next run.
  }
  std::vector<Delivery> due;
  for (const auto& row :
       db.query("SELECT id, webhook_id, channel, event_type, payload, attempts"
                " FROM webhook_deliveries WHERE status = 'pending' AND next_attempt_at <= NOW()"
                " ORDER BY created_at, id LIMIT " +
                std::to_string(kBatch))
           .rows) {
    Delivery d{row[0].value_or(""), row[1].value_or(""), row[2].value_or(""),
               row[3].value_or(""), row[4].value_or(""), store::signedField(row[5])};
    // A negative count is clamped to 0 so it cannot index kBackoff below its start.
    if (d.attempts < 0) d.attempts = 0;
    due.push_back(std::move(d));
  }
  for (const Delivery& d : due) {
    Outcome o = tryOne(db, d);
    record(db, d, o);
    if (o.ok()) {
      counts.delivered++;
    } else if (d.attempts >= 5) {
      counts.failed++;
    }
  }
  return counts;
}

Outcome attempt(store::Db& db, const Delivery& d) {
  Target t;
  try {
    auto r = db.query(
        "SELECT IFNULL(url, ''), http_method, IFNULL(header1_key, ''), IFNULL(header1_value, ''),"
        " IFNULL(header2_key, ''), IFNULL(header2_value, ''), IFNULL(email, '')"
        " FROM webhooks WHERE id = ?",
        {d.webhookId});
    // A missing webhook becomes a failed Outcome with code 0, so record retries it and finally
    // marks it failed, like any other error.
    if (r.rows.empty()) throw std::runtime_error("no such webhook");
    const auto& row = r.rows[0];
    t = Target{*row[0], *row[1],
               *row[2], secret::unseal(kHeaderSecret, *row[3]),
               *row[4], secret::unseal(kHeaderSecret, *row[5]),
               *row[6]};
  } catch (const std::exception& e) {
    return {0, std::string("loading the webhook: ") + e.what()};
  }
  // With exceptions off, invalid JSON gives a discarded value, which fails the is_object test
  // below.
  auto payload = nlohmann::json::parse(d.payload, nullptr, false);
  if (!payload.is_object() || !payload.contains("event") || !payload["event"].is_string())
    return {0, "decoding the payload: not an event object"};
  std::string event = payload["event"];
  // A payload without "params" sends an empty object.
  nlohmann::json params = payload.value("params", nlohmann::json::object());
  if (d.channel == "email") {
    try {
      sendEmail(db, t.email, event, params);
    } catch (const std::exception& e) {
      return {0, e.what()};
    }
    // A sent e-mail has no response code, so record stores NULL for it.
    return {0, ""};
  }
  return sendHttp(event, params, t);
}

void sendEmail(store::Db& db, const std::string& to, const std::string& event,
               const nlohmann::json& params) {
  auto r = db.query(
      "SELECT host, port, encryption, IFNULL(username, ''), IFNULL(password, ''), from_address"
      " FROM smtp_settings LIMIT 1");
  if (r.rows.empty()) throw std::runtime_error("no SMTP settings configured");
  const auto& row = r.rows[0];
  // The address is checked before the relay password is unsealed.
  outbound::validEmail(to);
  outbound::MailRelay relay{row[0].value_or(""), static_cast<int>(store::signedField(row[1])),
                            row[2].value_or(""), row[3].value_or(""),
                            secret::unseal(kSmtpSecret, row[4].value_or(""))};
  std::string from = row[5].value_or("");
  sendMailFunc()(relay, from, to, outbound::eventMessage(to, from, event, params));
}

SendMailFunc& sendMailFunc() {
  static SendMailFunc send = outbound::sendMail;
  return send;
}

}  // namespace quorix::webhook
