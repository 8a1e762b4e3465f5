/*
 * Implements `webhook eventTypes`: each type from notify::allTypes becomes one output row, and all
 * of them are also joined by single spaces inside brackets for the text line.
 */
#include "cmd/command.h"
#include "cmd/output.h"
#include "notify/notify.h"

namespace quorix::cmd {

extern constexpr Command kWebhookEventTypes{
    "webhook eventTypes", "The event types a webhook can subscribe to", {}, [](const Args&) {
      std::vector<Row> rows;
      std::string text;
      for (const std::string& type : notify::allTypes()) {
        rows.push_back(Row{{"name", type}});
        text += (text.empty() ? "" : " ") + type;
      }
      printSuccess("event_types", rows, "[" + text + "]");
    }};

}  // namespace quorix::cmd
