/*
 * Writes audit rows stamped with the actor and client address from a replaceable origin source,
 * clipping each value to a fixed length before the insert. A failed insert, or a failure to open
 * the database in recordStandalone, only prints a warning on standard error.
 */
#include "audit/audit.h"

#include "core/clip.h"
#include "core/file.h"

namespace quorix::audit {

std::function<Origin()>& origin() {
  // Until an entry point replaces it, rows carry the actor "cli" and an empty address.
  static std::function<Origin()> source = [] { return Origin{}; };
  return source;
}

namespace {

void warn(const std::string& why) {
  try {
    writeAllOrThrow(2, "warning: could not write the audit log: " + why + "\n", "standard error");
  } catch (const std::exception&) {
    // Standard error is the last place left to tell.
  }
}

}  // namespace

void record(store::Db& db, std::string_view action, std::string_view target,
            std::string_view detail) {
  const Origin o = origin()();
  try {
    db.exec("INSERT INTO audit_log (actor, ip, action, target, detail) VALUES (?, ?, ?, ?, ?)",
            {clip(o.actor, 80), clip(o.clientIp, 45), clip(action, 60), clip(target, 120),
             clip(detail, 255)});
  } catch (const std::exception& e) {
    warn(e.what());
  }
}

void recordStandalone(std::string_view action, std::string_view target, std::string_view detail) {
  try {
    store::Db db = store::open();
    record(db, action, target, detail);
  } catch (const std::exception& e) {
    warn(e.what());
  }
}

}  // namespace quorix::audit
