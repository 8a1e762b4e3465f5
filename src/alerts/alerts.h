#pragma once
// What an administrator should look at now: wg0 down while devices expect
// it, enabled devices unseen for a while or never connected, and accounts or
// devices at or near their monthly traffic quota. Computed afresh on every
// call from the database and the live interface; nothing is stored.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "store/store.h"

namespace quorix::alerts {

struct Alert {
  std::string type;      // "wireguard_down", "device_inactive", "quota_near", …
  std::string severity;  // "critical", "warning" or "info"
  std::string subject;   // the interface, a device's name or an account's username
  nlohmann::json detail = nlohmann::json::object();
  bool operator==(const Alert&) const = default;
};

// The interface alert first, then the device alerts by device name, then the
// quota alerts in the order of quota::rows. One reading of wg0 and a fixed
// number of queries, whatever the number of devices. Throws store::DbError.
std::vector<Alert> collectAlerts(store::Db& db, int inactiveDays, int neverDays);

}  // namespace quorix::alerts
