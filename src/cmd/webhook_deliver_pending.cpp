/*
 * Sends the queued webhook deliveries that are due through webhook::deliverPending. It prints how
 * many were delivered and how many failed for good. Any exception from the run becomes
 * deliver_failed.
 */
#include <fmt/format.h>

#include "cmd/command.h"
#include "cmd/output.h"
#include "store/store.h"
#include "webhook/webhook.h"

namespace quorix::cmd {

namespace {

void run(const Args&) {
  store::Db db = store::openDb();
  webhook::Counts counts;
  try {
    counts = webhook::deliverPending(db);
  } catch (const std::exception& e) {
    throw AppError(code::kSystem, "deliver_failed", e.what());
  }
  printSuccess(
      "webhook",
      std::vector<Record>{Record{{"delivered", counts.delivered}, {"failed", counts.failed}}},
      fmt::format("{} delivered, {} failed for good", counts.delivered, counts.failed));
}

}  // namespace

extern constexpr Command kWebhookDeliverPending{
    "webhook deliverPending",
    "Send the queued deliveries that are due (run every minute by the panel's scheduled "
    "tasks)",
    {},
    run};

}  // namespace quorix::cmd
