/*
 * Serialises changes to the live network behind a named database lock and runs the apply steps
 * under it. Each public apply function builds a Lock, which waits up to kLockSeconds or throws. It
 * then runs its HoldingLock steps and releases the lock on return or throw. Each step turns any
 * std::exception into an AppError keyed by that step. unlessStartingInterface and ifFree take the
 * lock themselves and return it through the private Taken constructor, which does not acquire it
 * again.
 */
#include "network/network.h"

#include <signal.h>
#include <unistd.h>

#include "core/app_error.h"
#include "core/file.h"
#include "core/strings.h"
#include "firewall/firewall.h"
#include "shaping/shaping.h"
#include "wireguard/wireguard.h"

namespace quorix::network {

namespace {

constexpr const char* kLockName = "quorix_network";
constexpr int kLockSeconds = 60;

// True only while a live process holds the marker's positive pid: signal 0 sends nothing, and
// EPERM still proves the process exists. A missing file or unparsable text gives false.
bool interfaceBeingStarted() {
  auto text = readFile(wireguard::kStartingMarker);
  if (!text) return false;
  auto pid = parseInt(trim(*text));
  return pid && *pid > 0 && (::kill(static_cast<pid_t>(*pid), 0) == 0 || errno == EPERM);
}

AppError lockError(const std::exception& e) {
  return AppError(code::kSystem, "network_lock_failed",
                  std::string("waiting for another change of the network: ") + e.what());
}

}  // namespace

Lock::Lock(store::Db& db) : db_(db) {
  bool ok;
  try {
    ok = store::tryNamedLock(db, kLockName, kLockSeconds);
  } catch (const std::exception& e) {
    throw lockError(e);
  }
  if (!ok)
    throw AppError(code::kSystem, "network_lock_failed",
                   "another change of the network is still running; try again");
}

Lock::~Lock() {
  store::releaseNamedLock(db_, kLockName);
}

std::unique_ptr<Lock> Lock::unlessStartingInterface(store::Db& db) {
  try {
    // 61 attempts: the first without waiting, then up to a second each, about kLockSeconds in all;
    // the marker is checked after each miss.
    for (int waited = 0; waited <= kLockSeconds; waited++) {
      if (store::tryNamedLock(db, kLockName, waited == 0 ? 0 : 1))
        return std::unique_ptr<Lock>(new Lock(db, Taken{}));
      if (interfaceBeingStarted()) return nullptr;
    }
  } catch (const std::exception& e) {
    throw lockError(e);
  }
  throw AppError(code::kSystem, "network_lock_failed",
                 "another change of the network is still running; try again");
}

std::unique_ptr<Lock> Lock::ifFree(store::Db& db) {
  try {
    if (store::tryNamedLock(db, kLockName, 0)) return std::unique_ptr<Lock>(new Lock(db, Taken{}));
  } catch (const std::exception& e) {
    throw lockError(e);
  }
  return nullptr;
}

namespace {

// Runs one apply step; its failure becomes the command's error under `key`.
template <class Step>
void step(const char* key, Step run) {
  try {
    run();
  } catch (const std::exception& e) {
    throw AppError(code::kSystem, key, e.what());
  }
}

}  // namespace

void applyPeersHoldingLock(store::Db& db) {
  step("wireguard_sync_failed", [&] { wireguard::ops().sync(db); });
}
void applyFiltersHoldingLock(store::Db& db) {
  step("firewall_sync_failed", [&] { firewall::sync(db); });
}

void applyRatesHoldingLock(store::Db& db) {
  step("shaping_failed", [&] { shaping::apply(db); });
}

void ensureRates(store::Db& db) {
  Lock lock(db);
  step("shaping_failed", [&] { shaping::ensure(db); });
}

void applyPeers(store::Db& db) {
  Lock lock(db);
  applyPeersHoldingLock(db);
}

void apply(store::Db& db) {
  // Peers, filters, then rates; the first step to throw skips the rest.
  Lock lock(db);
  applyPeersHoldingLock(db);
  applyFiltersHoldingLock(db);
  applyRatesHoldingLock(db);
}

void applyFilters(store::Db& db) {
  Lock lock(db);
  applyFiltersHoldingLock(db);
}

void applyRates(store::Db& db) {
  Lock lock(db);
  applyRatesHoldingLock(db);
}

}  // namespace quorix::network
