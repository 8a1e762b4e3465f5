#pragma once
// Monthly traffic quotas. A package's quota is shared by all devices of an
// account and prevails; a device's own quota limits that device in addition.
// Usage counts both directions, in the database server's current month.
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "store/store.h"

namespace quorix::quota {

inline constexpr std::uint64_t kBytesPerMb = 1'000'000;

// Whether `usedBytes` has reached a quota of `quotaMb` (0 or less: none).
bool reached(std::uint64_t usedBytes, int quotaMb);
// Whether it is at 80 % of that quota or more without having reached it.
bool near(std::uint64_t usedBytes, int quotaMb);

// One device with its quotas and this month's usage.
struct Row {
  std::string id;
  std::string name;
  std::string state;              // "enable" or "disable"
  std::string disabledBy;         // "quota", "admin", "account", or ""
  std::string accountId;          // "" when none
  std::string account;            // the account's username, "" when none
  int deviceQuotaMb = 0;          // own quota, 0 when none
  int packageQuotaMb = 0;         // the account's package's, 0 when none
  std::uint64_t deviceUsed = 0;   // the device's bytes this month
  std::uint64_t accountUsed = 0;  // the account's bytes this month
  std::string publicKey;          // how wg0 names the device

  // The quota reached: "account" (it prevails), "device", or "".
  std::string reason() const;
};

// One switch made by enforce().
struct Change {
  std::string device;        // name
  std::string account;       // username, "" when none
  std::string action;        // "disable" or "enable"
  std::string reason;        // "account" or "device" when disabling, else ""
  std::uint64_t usedMb = 0;  // disabling: the reached quota's usage in whole MB
  int limitMb = 0;           // disabling: the reached quota
  bool operator==(const Change&) const = default;
};

// Every device, by creation time then name. One query.
std::vector<Row> rows(store::Db& db);

// Each quota of `rows` once, in their order: an account's package quota at
// its first device (devices without an account have none), then every
// device's own. Quotas of 0 are passed too; reached() and near() say no.
using QuotaVisit = std::function<void(const std::string& subject, const std::string& scope,
                                      std::uint64_t usedBytes, int quotaMb)>;
void eachQuota(const std::vector<Row>& rows, const QuotaVisit& visit);

// The device with this id, nullopt when there is none. Looked up by id
// because names compare case-insensitively in the database.
std::optional<Row> rowFor(store::Db& db, const std::string& deviceId);

// One account with its package's quota (0 when none), this month's usage
// and its number of devices.
struct AccountRow {
  std::string username;
  int packageQuotaMb = 0;
  std::uint64_t used = 0;
  long long devices = 0;
};
// Every account, by username. One query.
std::vector<AccountRow> accountRows(store::Db& db);

// Whether the account has used its package's quota this month (false when it
// has no quota or does not exist).
bool accountOver(store::Db& db, const std::string& accountId);

// What a pass did: the switches made, in order, and the error that ended it
// early, if one did. Switches made before the error stay in the database.
struct Pass {
  std::vector<Row> rows;  // as read before any switch; their figures still hold
  std::vector<Change> changes;
  std::optional<store::DbError> error;
};

// Switches off every enabled device that has reached a quota (marked
// "quota"), and on every device marked "quota" that is under its quotas again.
// Devices switched off by anyone else are never switched on. Each update is
// conditional on the state read, so a racing writer is never overwritten; the
// change is reported all the same.
Pass enforce(store::Db& db);

// Quotas as the commands enforce them: the pass above, then an audit row and
// an event per switch, the 80 % warnings, and the network re-applied when
// anything changed. Failures are AppErrors.
void enforceAndApply(store::Db& db);

// Warns the administrators once per month and subject at 80 % of a quota.
// Never fails.
void notifyNear(store::Db& db);
// The same over rows already read.
void notifyNear(store::Db& db, const std::vector<Row>& rows);

// The clock whose month keys the quota events; tests replace it.
std::function<std::time_t()>& eventClock();

}  // namespace quorix::quota
