/*
 * Adds a webhook destination. It validates the name, parses the event types and gathers the target
 * from flags and, optionally, stdin. It validates the target through webhook::channel, inserts one
 * row under a new id and records an audit entry. Parse and validation refusals become validation
 * errors, and an insert failure goes through asDuplicate as a name conflict.
 */
#include "audit/audit.h"
#include "cmd/command.h"
#include "cmd/output.h"
#include "core/secret/secret.h"
#include "core/uuid.h"
#include "store/store.h"
#include "webhook/webhook.h"

namespace quorix::cmd {

namespace {

void run(const Args& args) {
  webhook::Destination d;
  d.name = args.str("name");
  // size() counts bytes, so a name of 100 multi-byte characters can exceed the limit.
  if (d.name.empty() || d.name.size() > 100)
    throw AppError(code::kValidation, "name_required",
                   "--name is required (100 characters at most)");
  try {
    d.eventTypes = webhook::eventTypes(args.str("eventTypes"));
  } catch (const outbound::Refused& e) {
    throw AppError(code::kValidation, "invalid_event_types", e.what());
  }
  webhook::Target& t = d.target;
  if (args.boolean("headers-stdin")) {
    std::vector<std::string> values = secret::readStdinLines(2);
    t.header1Value = values[0];
    t.header2Value = values[1];
  }
  t.email = args.str("email");
  t.url = args.str("url");
  t.method = args.str("httpMethod");
  t.header1Key = args.str("header1Key");
  t.header2Key = args.str("header2Key");
  try {
    // Only a refusal matters here; the returned value is not used.
    webhook::channel(t);
  } catch (const outbound::Refused& e) {
    throw AppError(code::kValidation, "invalid_channel", e.what());
  }
  store::Db db = store::openDb();
  std::string id = uuidOrFail();
  std::vector<store::Param> values = webhook::columns(d);
  // columns must give the values from name to header2_value in the order of the column list; the
  // id goes first to fill the ten placeholders.
  values.insert(values.begin(), id);
  try {
    db.exec(
        "INSERT INTO webhooks (id, name, event_types, email, url, http_method, header1_key,"
        " header1_value, header2_key, header2_value) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        values);
  } catch (const std::exception& e) {
    throw store::asDuplicate(e, "webhook_already_exists",
                             "a webhook with this name already exists");
  }
  audit::record(db, "webhook.create", d.name, "");
  printSuccess("webhook", std::vector<Record>{Record{{"id", id}, {"name", d.name}}},
               "webhook created");
}

}  // namespace

constexpr Flag kFlags[] = {
    {"name", FlagType::String, "", "label"},
    {"eventTypes", FlagType::String, "", "comma-separated event types to subscribe to"},
    {"email", FlagType::String, "", "recipient e-mail address (sent through the SMTP relay)"},
    {"url", FlagType::String, "", "HTTP(S) endpoint to call"},
    {"httpMethod", FlagType::String, "POST", "GET or POST (with --url)"},
    {"header1Key", FlagType::String, "", "first custom header name"},
    {"header2Key", FlagType::String, "", "second custom header name"},
    {"headers-stdin", FlagType::Bool, "false",
     "read the two header values from stdin, one per line"}};

extern constexpr Command kWebhookCreate{
    "webhook create",
    "Add a destination for notification events; with --headers-stdin the two header values "
    "are read from stdin (one per line)",
    kFlags, run};

}  // namespace quorix::cmd
