/*
 * Defines the "history prune" command. It refuses a --days below wireguard's minimum, deletes
 * older session and traffic history through wireguard::pruneHistory, and prints how many rows
 * went. kHistoryPrune binds kFlags to the handler.
 */
#include <fmt/format.h>

#include "cmd/command.h"
#include "cmd/output.h"
#include "store/store.h"
#include "wireguard/wireguard.h"

namespace quorix::cmd {

namespace {

void prune(const Args& args) {
  const long long days = args.integer("days");
  if (days < wireguard::kMinHistoryDays)
    throw AppError(code::kValidation, "invalid_days",
                   fmt::format("--days must be at least {}: the history is not meant to forget "
                               "recent activity",
                               wireguard::kMinHistoryDays));
  store::Db db = store::openDb();
  unsigned long long deleted;
  try {
    // days is capped at 2^30 so the narrowing to int cannot overflow.
    deleted = wireguard::pruneHistory(db, static_cast<int>(std::min<long long>(days, 1 << 30)));
  } catch (const std::exception& e) {
    throw store::dbError("delete_failed", e);
  }
  printSuccess("history", std::vector<Row>{Row{{"deleted", deleted}}},
               fmt::format("{} rows deleted", deleted));
}

}  // namespace

constexpr Flag kFlags[] = {{"days", FlagType::Int, "365", "keep this many days (minimum 30)"}};

extern constexpr Command kHistoryPrune{
    "history prune", "Delete device sessions and traffic older than --days (run daily by cron)",
    kFlags, prune};

}  // namespace quorix::cmd
