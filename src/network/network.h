#pragma once
// Bringing the live system in line with the database after a change.
#include <memory>

#include "store/store.h"

namespace quorix::network {

// WireGuard peers, then the firewall, then the speed caps; the first failure
// is the command's error ("wireguard_sync_failed", "firewall_sync_failed",
// "shaping_failed").
void apply(store::Db& db);
void applyFilters(store::Db& db);
void applyRates(store::Db& db);
// The speed caps, for a caller that already holds the Lock.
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

 private:
  struct Taken {};
  Lock(store::Db& db, Taken) : db_(db) {}
  store::Db& db_;
};

}  // namespace quorix::network
