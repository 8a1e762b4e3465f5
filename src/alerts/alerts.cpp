#include "alerts/alerts.h"

#include "quota/quota.h"
#include "wireguard/wireguard.h"

namespace quorix::alerts {

namespace {

// The enabled devices with their owners and ages, the days counted by the
// database's clock, which also wrote the times.
constexpr const char* kEnabledDevices =
    "SELECT d.name, COALESCE(a.username, ''),"
    " COALESCE(DATE_FORMAT(d.last_seen_at, '%Y-%m-%d %H:%i:%s'), ''),"
    " COALESCE(TIMESTAMPDIFF(DAY, d.last_seen_at, NOW()), -1),"
    " TIMESTAMPDIFF(DAY, d.created_at, NOW())"
    " FROM devices d LEFT JOIN accounts a ON a.id = d.account_id"
    " WHERE d.state = 'enable' ORDER BY d.name";

void deviceAlerts(const store::Result& devices, int inactiveDays, int neverDays,
                  std::vector<Alert>& out) {
  for (const auto& r : devices.rows) {
    const std::string name = r[0].value_or(""), account = r[1].value_or("");
    const std::string lastSeen = r[2].value_or("");
    const long long daysInactive = store::signedField(r[3]);
    const long long daysSinceCreated = store::signedField(r[4]);
    // Never seen is a NULL time, not the -1 standing in for it: a time ahead
    // of the database's clock also counts negative days.
    if (lastSeen.empty()) {
      if (daysSinceCreated >= neverDays)
        out.push_back({"device_never_connected",
                       "info",
                       name,
                       {{"account", account}, {"days_since_created", daysSinceCreated}}});
    } else if (daysInactive >= inactiveDays) {
      out.push_back(
          {"device_inactive",
           "warning",
           name,
           {{"account", account}, {"days_inactive", daysInactive}, {"last_seen_at", lastSeen}}});
    }
  }
}

void quotaAlerts(const std::vector<quota::Row>& rows, std::vector<Alert>& out) {
  quota::eachQuota(rows, [&](const std::string& subject, const std::string& scope,
                             std::uint64_t used, int limitMb) {
    const bool reached = quota::reached(used, limitMb);
    if (!reached && !quota::near(used, limitMb)) return;
    out.push_back({reached ? "quota_reached" : "quota_near",
                   reached ? "warning" : "info",
                   subject,
                   {{"scope", scope}, {"count", used / quota::kBytesPerMb}, {"limit", limitMb}}});
  });
}

}  // namespace

std::vector<Alert> collectAlerts(store::Db& db, int inactiveDays, int neverDays) {
  // One reading of wg0 serves both the last-seen times and the up test.
  const wireguard::LiveStatus live = wireguard::ops().status();
  try {
    wireguard::collectSeen(db, live);
  } catch (const std::exception&) {
    // Fresher last-seen times are a courtesy; the alerts stand without them.
  }
  // The enabled devices are the ones that expect the interface: their count
  // decides the interface alert, so one query serves both.
  const store::Result devices = db.query(kEnabledDevices);
  std::vector<Alert> out;
  if (!live.up && !devices.rows.empty())
    out.push_back({"wireguard_down",
                   "critical",
                   std::string(wireguard::kInterface),
                   {{"devices", devices.rows.size()}}});
  deviceAlerts(devices, inactiveDays, neverDays, out);
  quotaAlerts(quota::rows(db), out);
  return out;
}

}  // namespace quorix::alerts
