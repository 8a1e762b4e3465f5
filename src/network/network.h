#pragma once
// Bringing the live system in line with the database after a change.
#include <memory>
#include <string>
#include <vector>

#include "store/store.h"
#include "wireguard/wireguard.h"

namespace quorix::network {

// WireGuard peers, then the firewall, then the speed caps; the first failure
// is the command's error ("wireguard_sync_failed", "firewall_sync_failed",
// "shaping_failed").
void apply(store::Db& db);
void applyFilters(store::Db& db);
void applyRates(store::Db& db);
// The same steps for a caller that already holds the Lock.
void applyPeersHoldingLock(store::Db& db);
void applyFiltersHoldingLock(store::Db& db);
void applyRatesHoldingLock(store::Db& db);
// Rebuilds the speed caps only when they are due and missing from wg0
// ("shaping_failed").
void ensureRates(store::Db& db);
// The WireGuard peers alone ("wireguard_sync_failed").
void applyPeers(store::Db& db);

// Holds the server-wide lock that keeps each read → render → apply whole:
// two commands changing devices at once must leave wg0, the ruleset and the
// tc tree equal to the database, not to a mix of what each read. It nests:
// a command may hold it around a change and the apply that follows.
class Lock {
 public:
  explicit Lock(store::Db& db);
  ~Lock();
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  // For `wireguard shape`, which wg-quick runs while bringing wg0 up: when
  // the process holding the lock is the one bringing wg0 up, it applies the
  // caps itself right afterwards, so waiting for it would only deadlock.
  // Returns nullptr in that case.
  static std::unique_ptr<Lock> unlessStartingInterface(store::Db& db);
  // Without waiting: nullptr when another change holds it.
  static std::unique_ptr<Lock> ifFree(store::Db& db);

 private:
  struct Taken {};
  Lock(store::Db& db, Taken) : db_(db) {}
  store::Db& db_;
};

// What a repair did.
struct Repair {
  bool skipped = false;              // another change held the Lock
  std::vector<std::string> applied;  // "wg0", "firewall"
};

// Brings the live system back to the database where a crash or a failed
// apply left it behind: wg0's peers or wg0.conf (re-applied as `wireguard
// sync` does, caps included) and the ruleset file (reloaded). `live` is the
// caller's reading of wg0; with nothing to repair no tool runs. Another
// change holding the Lock is left to finish the job (skipped). Each repair
// is journalled; a failing wg0 repair raises "wireguard_down" at most once
// per window. Failures are thrown like apply()'s, the caps' last.
Repair repair(store::Db& db, const wireguard::LiveStatus& live);

}  // namespace quorix::network
