/*
 * Defines "history traffic": a device's bytes per day, newest day first, summed from
 * device_traffic buckets. The handler checks --days, resolves the device to its id, and queries
 * through queryOrFail. It prints JSON rows and tab-separated lines. kHistoryTraffic binds kFlags
 * to it.
 */
#include <fmt/format.h>

#include "cmd/command.h"
#include "cmd/output.h"
#include "devices/devices.h"
#include "store/store.h"

namespace quorix::cmd {

namespace {

void traffic(const Args& args) {
  const long long days = args.integer("days");
  if (days < 1 || days > 366)
    throw AppError(code::kValidation, "invalid_days", "--days must be between 1 and 366");
  store::Db db = store::openDb();
  const std::string id = devices::find(db, args.str("device"), "").id;
  store::Result r =
      store::queryOrFail(db,
                         "SELECT DATE_FORMAT(bucket, '%Y-%m-%d') AS day, CAST(SUM(tx) AS UNSIGNED),"
                         " CAST(SUM(rx) AS UNSIGNED) FROM device_traffic"
                         " WHERE device_id = ? AND bucket >= CURDATE() - INTERVAL ? DAY"
                         " AND bucket < CURDATE() + INTERVAL 1 DAY"
                         " GROUP BY day ORDER BY day DESC",
                         {id, days - 1});
  std::vector<Row> rows;
  std::vector<std::string> lines;
  for (const auto& row : r.rows) {
    auto n = [&](size_t i) { return store::unsignedField(row[i]); };
    const std::string day = row[0].value_or("");
    // download_bytes is the tx sum and upload_bytes the rx sum; the text line shows upload first.
    rows.push_back(Row{{"day", day}, {"download_bytes", n(1)}, {"upload_bytes", n(2)}});
    lines.push_back(fmt::format("{}\t\u2191{}\t\u2193{}", day, n(2), n(1)));
  }
  printSuccess("traffic", rows, lines);
}

}  // namespace

constexpr Flag kFlags[] = {{"device", FlagType::String, "", "device name"},
                           {"days", FlagType::Int, "30", "number of days (1-366)"}};

extern constexpr Command kHistoryTraffic{
    "history traffic",
    "A device's traffic per day over the last --days: rx = sent by the device, tx = "
    "received by the device",
    kFlags, traffic};

}  // namespace quorix::cmd
