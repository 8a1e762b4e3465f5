/*
 * Lists every device's traffic this month against its own quota and its account's. Each device
 * gets one result row per quota::Row and one text line of name, byte count and quoted reason,
 * separated by tabs. The lines go to printSuccess as a vector, leaving their joining to it.
 */
#include <fmt/format.h>

#include "cmd/command.h"
#include "cmd/output.h"
#include "quota/quota.h"
#include "store/store.h"

namespace quorix::cmd {

namespace {

void devices(const Args&) {
  store::Db db = store::openDb();
  std::vector<quota::Row> all;
  try {
    // Only the read is wrapped; its database errors become query_failed.
    all = quota::rows(db);
  } catch (const std::exception& e) {
    throw store::dbError("query_failed", e);
  }
  std::vector<Row> rows;
  std::vector<std::string> lines;
  for (const quota::Row& r : all) {
    const std::string reason = r.reason();
    rows.push_back(Row{{"account", r.account},
                       {"account_quota_mb", r.packageQuotaMb},
                       {"account_used_bytes", r.accountUsed},
                       {"disabled_by", r.disabledBy},
                       {"name", r.name},
                       {"quota_mb", r.deviceQuotaMb},
                       {"reached", reason},
                       {"used_bytes", r.deviceUsed},
                       {"state", r.state}});
    // For a device named laptop with 1024 bytes used, the line is laptop, a tab, "1024 bytes", a
    // tab and the quoted reason.
    lines.push_back(fmt::format("{}\t{} bytes\t{}", r.name, r.deviceUsed, quote(reason)));
  }
  printSuccess("quota_devices", rows, lines);
}

}  // namespace

extern constexpr Command kQuotaDevices{
    "quota devices",
    "Each device's traffic this month against its own quota and its account's",
    {},
    devices};

}  // namespace quorix::cmd
