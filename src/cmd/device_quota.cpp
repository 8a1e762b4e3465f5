/*
 * Sets a device's own monthly quota in MB. It checks the range, finds the device by name, writes
 * the value by the device's id, then has the quota package enforce and apply quotas before an
 * audit entry is recorded. A failed write becomes an "update_failed" database error.
 */
#include <fmt/format.h>

#include "audit/audit.h"
#include "cmd/command.h"
#include "cmd/output.h"
#include "devices/devices.h"
#include "quota/quota.h"
#include "store/store.h"

namespace quorix::cmd {

namespace {

// Upper bound for --mb, matching the text of the validation error. Zero is allowed.
constexpr long long kMaxQuotaMb = 100000000;

void deviceQuota(const Args& args) {
  const long long mb = args.integer("mb");
  if (mb < 0 || mb > kMaxQuotaMb)
    throw AppError(code::kValidation, "invalid_quota",
                   "the quota is in MB per month, between 0 (none) and 100000000");
  store::Db db = store::openDb();
  devices::Ref dev = devices::find(db, args.str("name"), "");
  try {
    db.exec("UPDATE devices SET quota_mb = ? WHERE id = ?",
            {mb == 0 ? store::Param(nullptr) : store::Param(mb), dev.id});
  } catch (const std::exception& e) {
    throw store::dbError("update_failed", e);
  }
  // Runs after the update so enforcement sees the new value. The audit entry is written only if
  // this does not throw.
  quota::enforceAndApply(db);
  audit::record(db, "device.quota", dev.name, fmt::format("{} MB per month", mb));
  printSuccess("device", std::vector<Row>{Row{{"name", args.str("name")}, {"quota_mb", mb}}},
               "device " + quote(args.str("name")) + " quota updated");
}

}  // namespace

constexpr Flag kFlags[] = {{"name", FlagType::String, "", "device name"},
                           {"mb", FlagType::Int, "0", "monthly quota in MB (0 = none)"}};

extern constexpr Command kDeviceQuota{
    "device quota",
    "Set a device's own monthly traffic quota in MB (0 = none); it adds to its package's "
    "quota, which prevails",
    kFlags, deviceQuota};

}  // namespace quorix::cmd
