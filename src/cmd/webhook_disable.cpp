/*
 * Implements `webhook disable`: it opens the database, has webhook::setState switch the webhook
 * given by --id to "disable", and prints the id with the name that call returns.
 */
#include <fmt/format.h>

#include "cmd/command.h"
#include "cmd/output.h"
#include "store/store.h"
#include "webhook/webhook.h"

namespace quorix::cmd {

constexpr Flag kFlags[] = {{"id", FlagType::String, "", "webhook id"}};

extern constexpr Command kWebhookDisable{
    "webhook disable", "Stop sending events to a destination", kFlags, [](const Args& args) {
      store::Db db = store::openDb();
      std::string name = webhook::setState(db, args.str("id"), "disable");
      printSuccess("webhook", std::vector<Record>{Record{{"id", args.str("id")}, {"name", name}}},
                   fmt::format("webhook {}: disable", quote(name)));
    }};

}  // namespace quorix::cmd
