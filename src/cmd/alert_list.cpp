/*
 * Lists the current alerts. It checks that both day thresholds are at least 1, caps them to fit an
 * int, and collects alerts from the database. Each alert is printed as a row built from its detail
 * fields plus type, severity and subject, and as a text line.
 */
#include <algorithm>

#include "alerts/alerts.h"
#include "cmd/command.h"
#include "cmd/output.h"
#include "core/app_error.h"
#include "store/store.h"

namespace quorix::cmd {

namespace {

// Any count beyond every device's age reports the same (nothing), so larger
// ones are cut to fit.
int fitDays(long long days) {
  // 1 << 30 is 1073741824. E.g. --inactive-days=5000000000 becomes that value, while 14 passes
  // unchanged; values below 1 are rejected before this is called.
  return static_cast<int>(std::min<long long>(days, 1 << 30));
}

void list(const Args& args) {
  const long long inactiveDays = args.integer("inactive-days");
  const long long neverDays = args.integer("never-days");
  // Zero or negative thresholds are rejected before the database opens.
  if (inactiveDays < 1 || neverDays < 1)
    throw AppError(code::kValidation, "invalid_days",
                   "--inactive-days and --never-days must be at least 1");
  store::Db db = store::openDb();
  std::vector<alerts::Alert> found;
  try {
    found = alerts::collectAlerts(db, fitDays(inactiveDays), fitDays(neverDays));
  } catch (const std::exception& e) {
    throw store::dbError("query_failed", e);
  }
  std::vector<Row> rows;
  std::vector<std::string> lines;
  for (const alerts::Alert& a : found) {
    // The fixed keys are set after detail is copied, so they overwrite any detail entry with the
    // same name.
    Row row = a.detail;
    row["type"] = a.type;
    row["severity"] = a.severity;
    row["subject"] = a.subject;
    rows.push_back(std::move(row));
    // Text lines read severity, type and subject, separated by tabs.
    lines.push_back(a.severity + "\t" + a.type + "\t" + a.subject);
  }
  printSuccess("alerts", rows, lines);
}

}  // namespace

constexpr Flag kFlags[] = {
    {"inactive-days", FlagType::Int, "14", "a device unseen for this many days is reported"},
    {"never-days", FlagType::Int, "3",
     "a device that never connected within this many days of its creation is reported"}};

extern constexpr Command kAlertList{
    "alert list", "List the current alerts: WireGuard down, inactive or never-connected devices",
    kFlags, list};

}  // namespace quorix::cmd
