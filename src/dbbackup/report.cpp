/*
 * Reads the backup retention counts stored in the database, falling back to the defaults when the
 * settings row is missing or invalid. Maps backup failures to application errors, notifies
 * administrators of a failed backup, and formats local times. storedRetention lets query errors
 * propagate, while retentionFromDb turns any exception into the defaults.
 */
#include <chrono>

#include "core/clip.h"
#include "dbbackup/dbbackup.h"
#include "notify/notify.h"

namespace quorix::dbbackup {

namespace {

// Formats in the local zone. The 32-byte buffer holds the patterns used here; the date and time
// form is 19 characters.
std::string format(std::time_t t, const char* pattern) {
  std::tm local{};
  localtime_r(&t, &local);
  char out[32];
  std::strftime(out, sizeof out, pattern, &local);
  return out;
}

}  // namespace

Retention storedRetention(store::Db& db) {
  Retention r = kDefaultRetention;
  auto rows = db.query("SELECT daily, weekly, monthly FROM backup_settings WHERE id = 1").rows;
  if (rows.empty()) return r;
  // Any field outside 0..kMaxRetention becomes -1, which makes validRetention reject the whole
  // row, so the defaults are used.
  auto count = [](const std::optional<std::string>& f) {
    long long v = store::signedField(f);
    return v < 0 || v > kMaxRetention ? -1 : static_cast<int>(v);
  };
  Retention stored{count(rows[0][0]), count(rows[0][1]), count(rows[0][2])};
  return validRetention(stored) ? stored : r;
}

Retention retentionFromDb(store::Db& db) {
  try {
    return storedRetention(db);
  } catch (const std::exception&) {
    return kDefaultRetention;
  }
}

bool validRetention(const Retention& r) {
  for (int c : {r.daily, r.weekly, r.monthly})
    if (c < 0 || c > kMaxRetention) return false;
  // A policy of 0/0/0 is invalid even though each count is in range.
  return r.daily + r.weekly + r.monthly > 0;
}

AppError resolveError(const std::exception& e) {
  // Only this package's Error carries a Failure. Any other exception, and any Failure not listed,
  // becomes a system error.
  if (auto* known = dynamic_cast<const Error*>(&e)) {
    switch (known->failure()) {
      case Failure::InvalidName:
        return AppError(code::kValidation, "invalid_backup_name", e.what());
      case Failure::NotFound:
        return AppError(code::kNotFound, "backup_not_found", e.what());
      case Failure::TooLarge:
        return AppError(code::kValidation, "backup_too_large", e.what());
    }
  }
  return AppError(code::kSystem, "backup_failed", e.what());
}

void notifyFailed(const std::string& cause, const std::string& keyPrefix) {
  std::optional<store::Db> db = store::tryOpen();
  // Without a database there is no one to notify, so the function returns quietly.
  if (!db) return;
  try {
    // The key ends with the local date, so each day's failures share one key.
    notify::fireAdmins(*db, "backup_failed", "danger", {{"error", clip(cause, 200)}}, "/backups",
                       std::chrono::hours(20), keyPrefix + format(std::time(nullptr), "%Y-%m-%d"));
  } catch (const std::exception&) {
    // The command still fails with its own error.
  }
}

std::string localTime(std::time_t t) {
  return format(t, "%Y-%m-%d %H:%M:%S");
}

}  // namespace quorix::dbbackup
