// The quota pass with its consequences: the journal, the events and the
// live network.
#include "quota/quota.h"

#include <fmt/format.h>

#include <chrono>

#include "audit/audit.h"
#include "network/network.h"
#include "notify/notify.h"
#include "store/store.h"

namespace quorix::quota {

namespace {

constexpr std::chrono::seconds kWindow = std::chrono::hours(24 * 32);

std::string currentMonth() {
  std::time_t now = eventClock()();
  std::tm local{};
  localtime_r(&now, &local);
  return fmt::format("{:04}-{:02}", local.tm_year + 1900, local.tm_mon + 1);
}

// The key carries the scope: an account and a device that share a name are
// two subjects, and neither may silence the other.
std::string eventKey(const char* kind, const std::string& scope, const std::string& subject) {
  return fmt::format("{}:{}:{}:{}", kind, scope, subject, currentMonth());
}

void fire(store::Db& db, const std::string& type, const std::string& severity,
          const std::string& subject, const std::string& scope, std::uint64_t usedMb, int limitMb,
          const char* kind) {
  nlohmann::json params = {
      {"name", subject}, {"scope", scope}, {"used_mb", usedMb}, {"limit_mb", limitMb}};
  try {
    notify::fireAdmins(db, type, severity, params, "/accounts", kWindow,
                       eventKey(kind, scope, subject));
  } catch (const std::exception&) {
    // An event that cannot be raised never undoes a switch.
  }
}

}  // namespace

std::function<std::time_t()>& eventClock() {
  static std::function<std::time_t()> clock = [] { return std::time(nullptr); };
  return clock;
}

void notifyNear(store::Db& db) {
  std::vector<quota::Row> rows;
  try {
    rows = quota::rows(db);
  } catch (const std::exception&) {
    return;
  }
  notifyNear(db, rows);
}

void notifyNear(store::Db& db, const std::vector<quota::Row>& rows) {
  eachQuota(rows, [&](const std::string& subject, const std::string& scope, std::uint64_t used,
                      int limitMb) {
    if (near(used, limitMb))
      fire(db, "quota_near", "info", subject, scope, used / kBytesPerMb, limitMb, "near");
  });
}

void enforceAndApply(store::Db& db) {
  quota::Pass pass = quota::enforce(db);
  for (const quota::Change& c : pass.changes) {
    if (c.action == "disable") {
      audit::record(db, "quota.disable", c.device, "monthly quota reached (" + c.reason + ")");
      const bool device = c.reason == "device" || c.account.empty();
      fire(db, "quota_exceeded", "warning", device ? c.device : c.account,
           device ? "device" : "account", c.usedMb, c.limitMb, "reached");
    } else {
      audit::record(db, "quota.enable", c.device, "back under its quota");
    }
  }
  if (pass.error) throw store::dbError("update_failed", *pass.error);
  // The pass's own reading serves: a switch changes no figure it warns on.
  notifyNear(db, pass.rows);
  if (!pass.changes.empty()) network::apply(db);
}

}  // namespace quorix::quota
