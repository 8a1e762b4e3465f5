/*
 * Implements `webhook update`. It reads the stored webhook, overlays only the flags the caller
 * gave, settles the two header values, validates the finished target and writes all columns back
 * in one UPDATE. Stored header values arrive still sealed. They are opened only when the URL and
 * e-mail are unchanged, replaced when --headers-stdin is set, and dropped when the destination
 * moves. An audit entry follows a successful write.
 */
#include "audit/audit.h"
#include "cmd/command.h"
#include "cmd/output.h"
#include "core/secret/secret.h"
#include "store/store.h"
#include "webhook/webhook.h"

namespace quorix::cmd {

namespace {

// Loads one webhook as a Destination. A failing query is treated the same as a missing row, so
// both end in the same not-found error.
webhook::Destination stored(store::Db& db, const std::string& id) {
  store::Result r;
  try {
    r = db.query(
        "SELECT name, event_types, IFNULL(email, ''), IFNULL(url, ''), http_method,"
        " IFNULL(header1_key, ''), IFNULL(header1_value, ''), IFNULL(header2_key, ''),"
        " IFNULL(header2_value, '') FROM webhooks WHERE id = ?",
        {id});
  } catch (const std::exception&) {
    r.rows.clear();
  }
  if (r.rows.empty())
    throw AppError(code::kNotFound, "webhook_not_found", "no webhook with this id");
  // The Target takes columns 3 to 8 (URL, method, then each header's key and value) and finally
  // the e-mail from column 2, following the SELECT order.
  auto s = [&](size_t i) { return r.rows[0][i].value_or(""); };
  // The header values stay sealed until we know they are kept.
  return {s(0), s(1), webhook::Target{s(3), s(4), s(5), s(6), s(7), s(8), s(2)}};
}

void run(const Args& args) {
  const std::string& id = args.str("id");
  if (id.empty()) throw AppError(code::kValidation, "id_required", "--id is required");
  store::Db db = store::openDb();
  webhook::Destination d = stored(db, id);
  webhook::Target& t = d.target;
  // These copies are taken before any flag applies, so the branch below can tell whether the
  // destination moved. A flag that repeats the stored value, such as --url set to the same
  // address, counts as unchanged.
  const std::string storedUrl = t.url, storedEmail = t.email;
  if (args.given("name")) {
    d.name = args.str("name");
    // The size check counts bytes, not characters: 100 one-byte characters pass, 101 fail.
    if (d.name.empty() || d.name.size() > 100)
      throw AppError(code::kValidation, "name_required",
                     "--name cannot be empty (100 characters at most)");
  }
  if (args.given("eventTypes")) {
    try {
      d.eventTypes = webhook::eventTypes(args.str("eventTypes"));
    } catch (const outbound::Refused& e) {
      throw AppError(code::kValidation, "invalid_event_types", e.what());
    }
  }
  if (args.given("email")) t.email = args.str("email");
  if (args.given("url")) t.url = args.str("url");
  if (args.given("header1Key")) t.header1Key = args.str("header1Key");
  if (args.given("header2Key")) t.header2Key = args.str("header2Key");
  if (args.given("httpMethod")) t.method = args.str("httpMethod");
  bool headersCleared = false;
  if (args.boolean("headers-stdin")) {
    // Both header values are replaced together, from the two lines read from stdin.
    std::vector<std::string> values = secret::readStdinLines(2);
    t.header1Value = values[0];
    t.header2Value = values[1];
  } else if (t.url != storedUrl || t.email != storedEmail) {
    // The header values are the old destination's tokens: kept, the next
    // delivery would hand them to the new one.
    headersCleared = !t.header1Value.empty() || !t.header2Value.empty();
    t.header1Value.clear();
    t.header2Value.clear();
  } else {
    // The destination is unchanged and no new values were given, so the sealed stored values are
    // opened. Every branch therefore hands plain values to webhook::channel and webhook::columns.
    t.header1Value = webhook::openSecret(webhook::kHeaderSecret, t.header1Value);
    t.header2Value = webhook::openSecret(webhook::kHeaderSecret, t.header2Value);
  }
  try {
    // The finished target is checked once, after every edit, so the flags are judged in
    // combination. A refusal becomes a validation error carrying its message.
    webhook::channel(t);
  } catch (const outbound::Refused& e) {
    throw AppError(code::kValidation, "invalid_channel", e.what());
  }
  std::vector<store::Param> values = webhook::columns(d);
  // The id is appended last to fill the WHERE placeholder. webhook::columns must supply the nine
  // SET values in the statement's order.
  values.push_back(id);
  try {
    db.exec(
        "UPDATE webhooks SET name = ?, event_types = ?, email = ?, url = ?, http_method = ?,"
        " header1_key = ?, header1_value = ?, header2_key = ?, header2_value = ? WHERE id = ?",
        values);
  } catch (const std::exception& e) {
    // Any write failure goes through asDuplicate with the name-conflict key and message.
    throw store::asDuplicate(e, "webhook_already_exists",
                             "a webhook with this name already exists");
  }
  // Recorded only after the UPDATE has succeeded.
  audit::record(db, "webhook.update", d.name, "");
  printSuccess("webhook",
               std::vector<Record>{Record{{"id", id}, {"headers_cleared", headersCleared}}},
               headersCleared ? "webhook updated; the stored header values were removed because "
                                "the destination changed (give them again with --headers-stdin)"
                              : "webhook updated");
}

}  // namespace

// httpMethod shows POST as its default, but run applies it only when the flag is given, so an
// update without it keeps the stored method.
constexpr Flag kFlags[] = {
    {"id", FlagType::String, "", "webhook id"},
    {"name", FlagType::String, "", "label"},
    {"eventTypes", FlagType::String, "", "comma-separated event types"},
    {"email", FlagType::String, "", "recipient e-mail address"},
    {"url", FlagType::String, "", "HTTP(S) endpoint"},
    {"httpMethod", FlagType::String, "POST", "GET or POST"},
    {"header1Key", FlagType::String, "", "first header name"},
    {"header2Key", FlagType::String, "", "second header name"},
    {"headers-stdin", FlagType::Bool, "false", "read the two header values from stdin"}};

extern constexpr Command kWebhookUpdate{
    "webhook update",
    "Change a destination: only the flags given change; an empty value (--url=) clears a "
    "field; --headers-stdin replaces both header values, which a new URL or e-mail address "
    "without it removes",
    kFlags, run};

}  // namespace quorix::cmd
