/*
 * Checks the input of login history commands before any database work: the panel and user, a login
 * to record, and an entry id. It also holds the session id form and maps each panel to its session
 * directory.
 */
#include <re2/re2.h>

#include "core/app_error.h"
#include "core/net/prefix.h"
#include "loginhistory/loginhistory.h"

namespace quorix::loginhistory {

const re2::RE2& sessionIdPattern() {
  // Allows only letters, digits, commas and hyphens, 16 to 128 of them, so no dot or slash can
  // appear.
  static const re2::RE2 pattern("^[A-Za-z0-9,-]{16,128}$");
  return pattern;
}

bool validSessionId(std::string_view id) {
  return re2::RE2::FullMatch(re2::StringPiece(id.data(), id.size()), sessionIdPattern());
}

std::optional<std::string> sessionDir(std::string_view panel) {
  if (panel == "admin") return "/quorix/webapp/admin/sessions";
  if (panel == "user") return "/quorix/webapp/portal/sessions";
  return std::nullopt;
}

void requireOwner(const std::string& panel, const std::string& username) {
  if (panel != "admin" && panel != "user")
    throw AppError(code::kValidation, "invalid_panel", "--panel must be \"admin\" or \"user\"");
  if (username.empty())
    throw AppError(code::kValidation, "username_required", "--username is required");
}

void checkLogin(const Login& login) {
  // The panel and user are checked first, so a login that fails several checks reports the
  // earliest failure in this order.
  requireOwner(login.panel, login.username);
  // The column holds 50 characters; bytes keep the limit the same whatever
  // the name is written in.
  if (login.username.size() > 50)
    throw AppError(code::kValidation, "username_required", "--username is required");
  if (!net::addressText(login.ip))
    throw AppError(code::kValidation, "invalid_ip", "--ip must be an IP address");
  if (!validSessionId(login.sessionId))
    throw AppError(code::kValidation, "invalid_session_id", "--sessionId is not a session id");
}

void requireId(const std::string& id) {
  if (id.empty()) throw AppError(code::kValidation, "id_required", "--id is required");
}

}  // namespace quorix::loginhistory
