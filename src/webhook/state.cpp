/*
 * Changes a webhook's state, or deletes it, and then audits the change under the name read before
 * it, which setState also returns.
 */
#include "audit/audit.h"
#include "core/app_error.h"
#include "webhook/webhook.h"

namespace quorix::webhook {

std::string setState(store::Db& db, const std::string& id, const std::string& action) {
  std::string name;
  try {
    auto r = db.query("SELECT name FROM webhooks WHERE id = ?", {id});
    if (r.rows.empty()) throw std::runtime_error("no row");
    name = r.rows[0][0].value_or("");
  } catch (const std::exception&) {
    // Any failure of the lookup, a database error included, is reported as not found.
    throw AppError(code::kNotFound, "webhook_not_found", "no webhook with this id");
  }
  try {
    if (action == "delete") {
      // Its queued and past deliveries go with it.
      db.exec("DELETE FROM webhooks WHERE id = ?", {id});
    } else {
      // Any action other than "delete" is stored as the state value exactly as given.
      db.exec("UPDATE webhooks SET state = ? WHERE id = ?", {action, id});
    }
  } catch (const std::exception& e) {
    throw store::dbError("update_failed", e);
  }
  // The audit entry is written only after the change succeeded.
  audit::record(db, "webhook." + action, name, "");
  return name;
}

}  // namespace quorix::webhook
