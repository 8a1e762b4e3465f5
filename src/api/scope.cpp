/*
 * Holds the table of commands and actions the API may run, and builds two checks on it. parseScope
 * validates the comma-separated entries a token is stored with. authorizeToken finds a token by
 * the hash of its text and refuses it when it is unknown or expired. It admits the token only when
 * one of its entries, parsed again at each request, is exactly command.action or command.*.
 * Because parseScope throws on the first bad entry, a stored entry whose action has left the table
 * denies the whole token rather than being skipped.
 */
#include "api/api.h"

#include "core/app_error.h"
#include "core/secret/secret.h"
#include "core/strings.h"
#include "store/store.h"

namespace quorix::api {

const std::vector<std::pair<std::string, std::vector<std::string>>>& allowed() {
  // A function-local static, built once on first use; lookups scan it in this order, so the first
  // pair with a given command name wins.
  static const std::vector<std::pair<std::string, std::vector<std::string>>> table = {
      {"account", {"create", "list", "delete", "resetPassword", "setPackage"}},
      {"device",
       {"create", "list", "delete", "enable", "disable", "rename", "rate", "quota", "config"}},
      {"quota", {"devices"}},
      {"package", {"create", "list", "set", "delete"}},
      {"access", {"list", "add", "remove"}},
      {"history", {"sessions", "traffic"}},
      {"wireguard", {"status"}},
      {"settings", {"get"}},
  };
  return table;
}

namespace {

// A linear scan by command name; nullptr for a command not in the table, which parseScope treats
// as an unknown entry.
const std::vector<std::string>* actionsOf(std::string_view command) {
  for (const auto& [c, actions] : allowed())
    if (c == command) return &actions;
  return nullptr;
}

}  // namespace

bool allows(std::string_view command, std::string_view action) {
  const auto* actions = actionsOf(command);
  if (!actions) return false;
  for (const auto& a : *actions)
    if (a == action) return true;
  return false;
}

std::vector<std::string> parseScope(std::string_view text) {
  std::vector<std::string> entries;
  for (std::string_view raw : split(text, ',')) {
    std::string_view piece = trim(raw);
    if (piece.empty()) continue;
    size_t dot = piece.find('.');
    std::string_view command = piece.substr(0, dot);
    // Example: " device.rate ,,history.*" yields "device.rate" and "history.*", because the empty
    // piece is skipped. "device" has no dot and is refused, and "device.*" passes because the
    // wildcard skips allows().
    std::string_view action = dot == std::string_view::npos ? "" : piece.substr(dot + 1);
    if (dot == std::string_view::npos || !actionsOf(command) ||
        (action != "*" && !allows(command, action)))
      throw AppError(code::kValidation, "invalid_scope",
                     "unknown scope entry \"" + std::string(piece) + "\"");
    entries.emplace_back(piece);
  }
  if (entries.empty())
    throw AppError(code::kValidation, "scope_required",
                   "--scope is required: a token without an explicit scope is never created");
  return entries;
}

std::string authorizeToken(store::Db& db, const std::string& token, const std::string& command,
                           const std::string& action) {
  if (token.empty()) throw AppError(code::kUnauthorized, "missing_token", "missing API token");
  // The database computes the third column, so expiry follows its clock; a null expired_at yields
  // a false value, and such a token never expires.
  std::string digest = secret::hash(token);
  store::Result r = store::queryOrFail(
      db,
      "SELECT name, scope, expired_at IS NOT NULL AND expired_at < NOW() FROM api_tokens"
      " WHERE token_hash = ?",
      {digest});
  if (r.empty())
    throw AppError(code::kUnauthorized, "invalid_token",
                   "this API token does not exist or was revoked");
  if (r.rows[0][2] == "1")
    throw AppError(code::kUnauthorized, "token_expired", "this API token has expired");
  std::vector<std::string> entries;
  try {
    // A null scope becomes "", which parseScope rejects as scope_required, so the token ends
    // refused with command_not_permitted.
    entries = parseScope(r.rows[0][1].value_or(""));
  } catch (const AppError&) {
    // A stored scope that no longer parses admits nothing.
  }
  for (const auto& e : entries) {
    if (e == command + "." + action || e == command + ".*") {
      try {
        // A failed last-used update is ignored, so an authorized call still succeeds when that
        // write fails.
        db.exec("UPDATE api_tokens SET last_used_at = NOW() WHERE token_hash = ?", {digest});
      } catch (const std::exception&) {
      }
      return r.rows[0][0].value_or("");
    }
  }
  throw AppError(code::kUnauthorized, "command_not_permitted",
                 "this API token is not scoped to allow this command");
}

}  // namespace quorix::api
