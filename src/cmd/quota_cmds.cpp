// quota devices, quota enforce and device quota.
#include <fmt/format.h>

#include "audit/audit.h"
#include "cmd/command.h"
#include "cmd/output.h"
#include "devices/devices.h"
#include "quota/quota.h"
#include "store/store.h"

namespace quorix::cmd {

namespace {

// Upper bound of a device quota in MB, matching the validation message.
constexpr long long kMaxQuotaMb = 100000000;

// Lists each device's monthly traffic against both quotas: one result row per quota::Row, plus one
// tab-separated text line per device.
void devices(const Args&) {
  store::Db db = store::openDb();
  std::vector<quota::Row> all;
  try {
    all = quota::rows(db);
  } catch (const std::exception& e) {
    throw store::dbError("query_failed", e);
  }
  std::vector<Row> rows;
  std::string text;
  for (const quota::Row& r : all) {
    // reason() names the quota reached, if any; it fills the row's reached field and the quoted
    // last text column.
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
    // The newline goes only between lines, so the text has no trailing newline and stays empty
    // with no devices.
    if (!text.empty()) text += '\n';
    text += fmt::format("{}\t{} bytes\t{}", r.name, r.deviceUsed, quote(reason));
  }
  printSuccess("quota_devices", rows, text);
}

// Runs the switching pass over every device; any failure comes from enforceAndApply itself.
void enforce(const Args&) {
  store::Db db = store::openDb();
  quota::enforceAndApply(db);
  printSuccess("quota", std::vector<Row>{}, "quotas enforced");
}

void deviceQuota(const Args& args) {
  const long long mb = args.integer("mb");
  // 0 means no own quota and is stored as NULL. For example, --mb 500 stores 500, while -1 or
  // 100000001 are refused before the database is opened.
  if (mb < 0 || mb > kMaxQuotaMb)
    throw AppError(code::kValidation, "invalid_quota",
                   "the quota is in MB per month, between 0 (none) and 100000000");
  store::Db db = store::openDb();
  devices::Ref dev = devices::find(db, args.str("name"), "");
  try {
    // dev.id keys the update, and the audit below uses dev.name.
    db.exec("UPDATE devices SET quota_mb = ? WHERE id = ?",
            {mb == 0 ? store::Param(nullptr) : store::Param(mb), dev.id});
  } catch (const std::exception& e) {
    throw store::dbError("update_failed", e);
  }
  // The new quota takes effect at once: this pass may switch the device off or back on now rather
  // than at the next collect.
  quota::enforceAndApply(db);
  audit::record(db, "device.quota", dev.name, fmt::format("{} MB per month", mb));
  // The output echoes the name as given, not dev.name.
  printSuccess("device", std::vector<Row>{Row{{"name", args.str("name")}, {"quota_mb", mb}}},
               "device " + quote(args.str("name")) + " quota updated");
}

}  // namespace

Command quotaDevicesCommand() {
  return {"quota devices",
          "Each device's traffic this month against its own quota and its account's",
          {},
          devices};
}

Command quotaEnforceCommand() {
  return {"quota enforce",
          "Switch off the devices that reached a quota and back on those under it again (also "
          "done by wireguard collect)",
          {},
          enforce};
}

// Flag defaults are strings parsed by type; mb defaults to "0", so omitting --mb clears the
// device's own quota.
Command deviceQuotaCommand() {
  return {"device quota",
          "Set a device's own monthly traffic quota in MB (0 = none); it adds to its package's "
          "quota, which prevails",
          {{"name", FlagType::String, "", "device name"},
           {"mb", FlagType::Int, "0", "monthly quota in MB (0 = none)"}},
          deviceQuota};
}

}  // namespace quorix::cmd
