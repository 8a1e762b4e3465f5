/*
 * Shows the latest 30 delivery attempts of one webhook, newest first, with id breaking ties
 * between equal timestamps. A missing error reads as an empty string and a missing response code
 * as 0, through IFNULL in the query.
 */
#include <fmt/format.h>

#include "cmd/command.h"
#include "cmd/output.h"
#include "store/store.h"

namespace quorix::cmd {

namespace {

void run(const Args& args) {
  store::Db db = store::openDb();
  // --id is not checked. An id with no deliveries gives an empty list and the text "0
  // delivery(ies)".
  store::Result r =
      store::queryOrFail(db,
                         "SELECT id, attempts, channel, event_type, IFNULL(last_error, ''),"
                         " IFNULL(response_code, 0), status, created_at FROM webhook_deliveries"
                         " WHERE webhook_id = ? ORDER BY created_at DESC, id DESC LIMIT 30",
                         {args.str("id")});
  std::vector<Record> items;
  for (const auto& row : r.rows)
    items.push_back(Record{{"id", row[0].value_or("")},
                           {"attempts", store::signedField(row[1])},
                           {"channel", row[2].value_or("")},
                           {"event_type", row[3].value_or("")},
                           {"last_error", row[4].value_or("")},
                           {"response_code", store::signedField(row[5])},
                           {"status", row[6].value_or("")},
                           {"created_at", store::rfc3339Text(row[7].value_or(""))}});
  printSuccess("deliveries", items, fmt::format("{} delivery(ies)", items.size()));
}

}  // namespace

constexpr Flag kFlags[] = {{"id", FlagType::String, "", "webhook id"}};

extern constexpr Command kWebhookDeliveries{
    "webhook deliveries", "The latest deliveries of a webhook, with their status and last error",
    kFlags, run};

}  // namespace quorix::cmd
