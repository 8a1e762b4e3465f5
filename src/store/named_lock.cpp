/*
 * Takes and frees server-side named locks on a connection; NamedLock acquires in its constructor
 * and throws Busy when the lock is not granted.
 */
#include "store/store.h"

namespace quorix::store {

bool tryNamedLock(Db& db, std::string_view name, int seconds) {
  auto r = db.query("SELECT GET_LOCK(?, ?)", {std::string(name), static_cast<long long>(seconds)});
  // GET_LOCK answers 1 when the lock is taken, 0 after waiting `seconds` in vain, and NULL on
  // error; only 1 counts.
  return !r.rows.empty() && r.rows[0][0] && *r.rows[0][0] == "1";
}

void releaseNamedLock(Db& db, std::string_view name) noexcept {
  try {
    db.exec("DO RELEASE_LOCK(?)", {std::string(name)});
  } catch (...) {
    // The server drops the lock with the connection anyway.
  }
}

NamedLock::NamedLock(Db& db, std::string name, int seconds) : db_(db), name_(std::move(name)) {
  if (!tryNamedLock(db_, name_, seconds)) throw Busy{};
}

}  // namespace quorix::store
