#pragma once
// Successful logins to the two web panels, with the country they came from,
// and ending a panel session by removing its PHP session file.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/store.h"

namespace re2 {
class RE2;
}

namespace quorix::loginhistory {

// The form of a PHP session id: nothing in it can leave the session
// directory once joined to "sess_".
const re2::RE2& sessionIdPattern();
bool validSessionId(std::string_view id);

// Where a panel ("admin" or "user") keeps its session files; nothing for any
// other panel.
std::optional<std::string> sessionDir(std::string_view panel);

// Removes `name` inside the open directory `dirFd`; answers 0 or an errno.
// Replaceable so tests can make the removal fail.
using UnlinkFn = std::function<int(int dirFd, const std::string& name)>;
UnlinkFn& unlinkAt();

// "invalid_panel" unless exactly "admin" or "user"; then "username_required"
// for an empty name.
void requireOwner(const std::string& panel, const std::string& username);

struct Login {
  std::string panel;
  std::string username;
  std::string ip;
  std::string userAgent;
  std::string sessionId;
};

// The checks of a login to record, in order, before the database is opened:
// "invalid_panel", "username_required" (empty or over 50 bytes),
// "invalid_ip", "invalid_session_id".
void checkLogin(const Login& login);

// Stores a checked login with its country and answers the entry's id. A
// first located login from another country than the user's last located one
// on that panel notifies the administrators (a failed notification is
// ignored). Throws AppError "insert_failed".
std::string record(store::Db& db, const Login& login);

// Deletes the entries of every panel and user older than 15 days, by the
// database's clock; a failure is left for the next call.
void prune(store::Db& db);

struct Entry {
  std::string id;
  std::string ip;
  std::optional<std::string> countryCode;
  std::optional<std::string> countryName;  // the stored JSON text
  std::optional<std::string> userAgent;
  std::string sessionId;
  bool revoked = false;
  std::string createdAt;  // as stored
};

// A user's entries on a panel, newest first, at most 500. Throws AppError
// "query_failed".
std::vector<Entry> list(store::Db& db, const std::string& panel, const std::string& username);

// Ends the session of an entry: removes its session file (one already gone
// is fine) and marks the entry revoked. Only the call that marks it writes
// the journal row and notifies the administrators, so a repeated or
// concurrent revoke is silent. Throws AppError "login_history_not_found",
// "invalid_session_id" (no session directory for its panel, or a stored id
// that is no session id: no file is touched), "session_file_removal_failed",
// "update_failed".
void revoke(store::Db& db, const std::string& id);

// Deletes one entry without ending its session. Throws AppError
// "delete_failed", "login_history_not_found".
void remove(store::Db& db, const std::string& id);

// "id_required" for an empty entry id.
void requireId(const std::string& id);

}  // namespace quorix::loginhistory
