#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "audit/audit.h"
#include "core/app_error.h"
#include "core/file.h"
#include "loginhistory/loginhistory.h"
#include "notify/notify.h"

namespace quorix::loginhistory {

UnlinkFn& unlinkAt() {
  static UnlinkFn fn = [](int dirFd, const std::string& name) {
    return ::unlinkat(dirFd, name.c_str(), 0) == 0 ? 0 : errno;
  };
  return fn;
}

namespace {

// The session directory belongs to the panel's PHP user: it is opened
// without following a link, so whoever can write beside it cannot point the
// removal at another directory. The message names no session id: the id is
// the session's credential while the file lives.
void removeSessionFile(const std::string& dir, const std::string& sessionId) {
  auto fail = [](int err) {
    return AppError(code::kSystem, "session_file_removal_failed",
                    "cannot remove the session file: " + std::string(std::strerror(err)));
  };
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return;
    throw fail(errno);
  }
  int err = unlinkAt()(fd.get(), "sess_" + sessionId);
  if (err != 0 && err != ENOENT) throw fail(err);
}

}  // namespace

void revoke(store::Db& db, const std::string& id) {
  auto missing = [] {
    return AppError(code::kNotFound, "login_history_not_found", "no such login");
  };
  store::Result r;
  try {
    r = db.query("SELECT panel, username, session_id FROM login_history WHERE id = ?", {id});
  } catch (const std::exception&) {
    throw missing();
  }
  if (r.empty()) throw missing();
  const std::string panel = r.rows[0][0].value_or("");
  const std::string username = r.rows[0][1].value_or("");
  const std::string sessionId = r.rows[0][2].value_or("");
  auto dir = sessionDir(panel);
  if (!dir || !validSessionId(sessionId))
    throw AppError(code::kUnknown, "invalid_session_id", "this entry cannot be revoked");
  removeSessionFile(*dir, sessionId);

  // One conditional statement decides which of two revokes at once (a
  // double click) is the one that ended the session.
  unsigned long long changed;
  try {
    changed = db.exec(
        "UPDATE login_history SET revoked_at = NOW() WHERE id = ? AND revoked_at IS NULL", {id});
  } catch (const std::exception& e) {
    throw store::dbError("update_failed", e);
  }
  if (changed == 0) return;
  audit::record(db, "loginHistory.revoke", username, panel);
  try {
    notify::fireAdmins(db, "session_revoked", "warning", {{"username", username}}, "/connections",
                       std::chrono::seconds(0), "");
  } catch (const std::exception&) {
    // The session is ended whether or not the administrators can be told.
  }
}

}  // namespace quorix::loginhistory
