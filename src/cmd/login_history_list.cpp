/*
 * Implements "loginHistory list". It checks the panel and user, prunes old entries, and then lists
 * that user's logins. Each entry becomes a row carrying its country, address, user agent,
 * revocation and creation time, and is flagged as current when its session id equals the caller's.
 */
#include <fmt/format.h>

#include "cmd/command.h"
#include "cmd/output.h"
#include "loginhistory/loginhistory.h"
#include "store/store.h"

namespace quorix::cmd {

namespace {

// The session id stays out of the rows: it is the session's credential.
void listLogins(const Args& args) {
  const std::string& panel = args.str("panel");
  const std::string& username = args.str("username");
  loginhistory::requireOwner(panel, username);
  store::Db db = store::openDb();
  // Pruning runs before the read, so expired entries are never listed.
  loginhistory::prune(db);
  const std::string& current = args.str("currentSessionId");
  std::vector<Row> rows;
  for (const auto& e : loginhistory::list(db, panel, username)) {
    // is_current requires a non-empty caller id. Without that, omitting the flag would mark any
    // entry stored with an empty session id as current.
    Row item = {{"id", e.id},
                {"country_code", e.countryCode.value_or("")},
                {"ip", e.ip},
                {"is_current", !current.empty() && current == e.sessionId},
                {"revoked", e.revoked},
                {"user_agent", e.userAgent.value_or("")},
                {"created_at", store::rfc3339Text(e.createdAt)}};
    if (e.countryName) {
      // Parsing with exceptions off yields a discarded value on bad JSON. A country name that is
      // not an object is therefore left out rather than failing the list.
      auto names = Row::parse(*e.countryName, nullptr, false);
      if (names.is_object()) item["country_name"] = names;
    }
    rows.push_back(std::move(item));
  }
  printSuccess("loginHistory", rows, fmt::format("{} login(s)", rows.size()));
}

}  // namespace

constexpr Flag kFlags[] = {
    {"panel", FlagType::String, "", "admin or user"},
    {"username", FlagType::String, "", "whose history"},
    {"currentSessionId", FlagType::String, "", "the caller's own PHP session id"}};

extern constexpr Command kLoginHistoryList{
    "loginHistory list",
    "A user's successful logins of the last 15 days, newest first; --currentSessionId "
    "flags the caller's own session",
    kFlags, listLogins};

}  // namespace quorix::cmd
