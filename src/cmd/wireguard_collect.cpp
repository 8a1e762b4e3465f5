// wireguard collect: the minute's history, quotas and caps.
#include <fmt/format.h>

#include <chrono>
#include <exception>

#include "cmd/command.h"
#include "cmd/output.h"
#include "network/network.h"
#include "notify/notify.h"
#include "quota/quota.h"
#include "store/store.h"
#include "wireguard/wireguard.h"

namespace quorix::cmd {

namespace {

constexpr const char* kCollectLock = "quorix_collect";

// Runs of collect are serialised: two runs reading the same counters would
// count the same difference twice. A run that finds another one at work
// leaves the minute to it.
class CollectLock {
 public:
  explicit CollectLock(store::Db& db) : db_(db) {
    auto r = db.query("SELECT GET_LOCK(?, 0)", {std::string(kCollectLock)});
    held_ = !r.rows.empty() && r.rows[0][0] && *r.rows[0][0] == "1";
  }
  ~CollectLock() {
    if (!held_) return;
    try {
      db_.exec("DO RELEASE_LOCK(?)", {std::string(kCollectLock)});
    } catch (...) {
    }
  }
  CollectLock(const CollectLock&) = delete;
  CollectLock& operator=(const CollectLock&) = delete;
  bool held() const { return held_; }

 private:
  store::Db& db_;
  bool held_ = false;
};

void alertDown(store::Db& db) {
  try {
    auto r = db.query("SELECT COUNT(*) FROM devices WHERE state = 'enable'");
    long long enabled = r.rows.empty() ? 0 : std::stoll(r.rows[0][0].value_or("0"));
    if (enabled > 0)
      notify::fireAdmins(db, "wireguard_down", "danger", {{"devices", enabled}}, "/",
                         std::chrono::hours(6), "wg0-down");
  } catch (const std::exception&) {
    // The alert is a courtesy; the collection goes on without it.
  }
}

void collect(const Args&) {
  store::Db db = store::openDb();
  int updated = 0, sessions = 0;
  wireguard::LiveStatus live;
  {
    std::optional<CollectLock> lock;
    try {
      lock.emplace(db);
    } catch (const std::exception& e) {
      throw store::dbError("update_failed", e);
    }
    if (!lock->held()) {
      printSuccess("wireguard", std::vector<Row>{Row{{"sessions", 0}, {"updated", 0}}},
                   "another collection is running; nothing recorded");
      return;
    }
    // One reading of the interface serves every step, inside the lock.
    live = wireguard::ops().status();
    if (!live.up) alertDown(db);
    try {
      updated = wireguard::collectSeen(db, live);
    } catch (const std::exception& e) {
      throw store::dbError("update_failed", e);
    }
    try {
      sessions = wireguard::collectHistory(db, live);
    } catch (const std::exception& e) {
      throw store::dbError("update_failed", e);
    }
  }
  quota::enforceAndApply(db);
  // A repair that fails still lets the caps be ensured, and fails the run
  // after them.
  network::Repair repair;
  std::exception_ptr repairFailed;
  try {
    repair = network::repair(db, live);
  } catch (...) {
    repairFailed = std::current_exception();
  }
  network::ensureRates(db);
  if (repairFailed) std::rethrow_exception(repairFailed);
  std::vector<std::string> lines;
  if (!repair.applied.empty()) lines.push_back("live state differed from the database: re-applied");
  lines.push_back(fmt::format("{} device(s) updated, {} new session(s)", updated, sessions));
  printSuccess("wireguard", std::vector<Row>{Row{{"sessions", sessions}, {"updated", updated}}},
               lines);
}

}  // namespace

extern constexpr Command kWireguardCollect{
    "wireguard collect",
    "Record each device's connections, sessions and traffic in the database (run every "
    "few minutes by cron)",
    {},
    collect};

}  // namespace quorix::cmd
