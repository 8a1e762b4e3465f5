/*
 * Validates an inbox before touching the database, then runs one UPDATE or DELETE scoped to that
 * panel and username through change(), which opens its own connection per call and returns the
 * affected row count.
 */
#include "notify/notify.h"

#include "core/app_error.h"

namespace quorix::notify {

void checkInbox(const Inbox& inbox) {
  if (inbox.panel != "admin" && inbox.panel != "user")
    throw AppError(code::kValidation, "invalid_panel", "--panel must be \"admin\" or \"user\"");
  if (inbox.username.empty())
    throw AppError(code::kValidation, "username_required", "--username is required");
}

void checkInbox(const Inbox& inbox, const std::string& id) {
  checkInbox(inbox);
  if (id.empty()) throw AppError(code::kValidation, "id_required", "--id is required");
}

namespace {

// Runs one changing statement on an inbox already checked; `mustChange`
// refuses zero.
unsigned long long change(const std::string& sql, const std::vector<store::Param>& params,
                          bool mustChange) {
  store::Db db = store::openDb();
  unsigned long long n;
  try {
    n = db.exec(sql, params);
  } catch (const std::exception& e) {
    throw store::dbError("update_failed", e);
  }
  // Only single-id operations pass mustChange, so an id that is absent or belongs to another inbox
  // becomes not found; markAllRead passes false because zero unread rows is a normal result.
  if (mustChange && n == 0)
    throw AppError(code::kNotFound, "notification_not_found", "no matching notification");
  return n;
}

}  // namespace

unsigned long long markRead(const Inbox& inbox, const std::string& id) {
  checkInbox(inbox, id);
  return change(
      "UPDATE notifications SET read_at = NOW() WHERE panel = ? AND username = ? AND id = ?",
      {inbox.panel, inbox.username, id}, true);
}

unsigned long long markAllRead(const Inbox& inbox) {
  checkInbox(inbox);
  // Only unread rows are stamped, so earlier read times are kept.
  return change(
      "UPDATE notifications SET read_at = NOW() WHERE panel = ? AND username = ?"
      " AND read_at IS NULL",
      {inbox.panel, inbox.username}, false);
}

unsigned long long deleteNotification(const Inbox& inbox, const std::string& id) {
  checkInbox(inbox, id);
  return change("DELETE FROM notifications WHERE panel = ? AND username = ? AND id = ?",
                {inbox.panel, inbox.username, id}, true);
}

}  // namespace quorix::notify
