// Bringing the live system back to the database after a crash: a command
// killed between its commit and its apply leaves wg0 or the ruleset behind,
// and nothing else would apply them again until some later change.
#include <chrono>

#include "audit/audit.h"
#include "core/app_error.h"
#include "firewall/firewall.h"
#include "network/network.h"
#include "notify/notify.h"

namespace quorix::network {

namespace {

// The cheap look: one listing, a few queries and two file reads, no tool.
struct Seen {
  wireguard::Drift wg;
  bool firewall = false;
  bool any() const { return wg.any() || firewall; }
};

Seen look(store::Db& db, const wireguard::LiveStatus& live) {
  try {
    return Seen{wireguard::drift(db, live), firewall::rulesetDrifted(db)};
  } catch (const std::exception& e) {
    throw store::dbError("query_failed", e);
  }
}

// A repair that keeps failing is one alert per window, like the interface
// being down, not one per minute.
void alertFailure(store::Db& db, int enabledDevices) {
  try {
    notify::fireAdmins(db, "wireguard_down", "danger", {{"devices", enabledDevices}}, "/",
                       std::chrono::hours(6), "wg0-repair");
  } catch (const std::exception&) {
    // The failure itself is the command's error; the alert is a courtesy.
  }
}

}  // namespace

Repair repair(store::Db& db, const wireguard::LiveStatus& live) {
  if (!look(db, live).any()) return {};
  std::unique_ptr<Lock> lock = Lock::ifFree(db);
  if (!lock) return Repair{.skipped = true, .applied = {}};
  // The change that held the lock a moment ago may have applied everything
  // already: judge again on a fresh reading, under the lock.
  Seen seen = look(db, wireguard::ops().status());
  Repair done;
  if (seen.wg.any()) {
    try {
      applyPeersHoldingLock(db);
    } catch (const AppError&) {
      alertFailure(db, seen.wg.enabledDevices);
      throw;
    }
    audit::record(db, "wireguard.repair", "wg0", seen.wg.describe());
    done.applied.push_back("wg0");
  }
  if (seen.firewall) {
    applyFiltersHoldingLock(db);
    audit::record(db, "firewall.repair", firewall::kRulesetPath,
                  "the ruleset differed from the database");
    done.applied.push_back("firewall");
  }
  // The caps follow the peers, as `wireguard sync` applies them; last, so a
  // kernel that cannot build them does not hold up the rest.
  if (seen.wg.any()) applyRatesHoldingLock(db);
  return done;
}

}  // namespace quorix::network
