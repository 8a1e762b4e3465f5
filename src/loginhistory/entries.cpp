/*
 * Reads, deletes and prunes stored login history rows. list and remove turn database failures into
 * application errors, while prune swallows them.
 */
#include "core/app_error.h"
#include "loginhistory/loginhistory.h"

namespace quorix::loginhistory {

void prune(store::Db& db) {
  try {
    db.exec("DELETE FROM login_history WHERE created_at < NOW() - INTERVAL 15 DAY");
  } catch (const std::exception&) {
  }
}

std::vector<Entry> list(store::Db& db, const std::string& panel, const std::string& username) {
  store::Result r = store::queryOrFail(
      db,
      "SELECT id, ip, country_code, country_name, user_agent, session_id,"
      " revoked_at IS NOT NULL, created_at FROM login_history WHERE panel = ? AND username = ?"
      " ORDER BY created_at DESC, id LIMIT 500",
      {panel, username});
  std::vector<Entry> entries;
  // Only the optional columns stay unset for NULL. The revoked flag is true only for the text "1",
  // so a NULL counts as not revoked.
  for (auto& row : r.rows)
    entries.push_back({row[0].value_or(""), row[1].value_or(""), row[2], row[3], row[4],
                       row[5].value_or(""), row[6] == "1", row[7].value_or("")});
  return entries;
}

void remove(store::Db& db, const std::string& id) {
  unsigned long long n;
  try {
    n = db.exec("DELETE FROM login_history WHERE id = ?", {id});
  } catch (const std::exception& e) {
    throw store::dbError("delete_failed", e);
  }
  // No affected row means the id matched nothing.
  if (n == 0) throw AppError(code::kNotFound, "login_history_not_found", "no such login");
}

}  // namespace quorix::loginhistory
