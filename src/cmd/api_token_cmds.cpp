// apiToken create, delete, list and scopes.
#include <fmt/format.h>

#include "api/api.h"
#include "audit/audit.h"
#include "cmd/command.h"
#include "cmd/output.h"
#include "core/secret/secret.h"
#include "core/strings.h"
#include "core/uuid.h"
#include "store/store.h"

namespace quorix::cmd {

namespace {

// Builds a comma-separated string by putting a comma before each entry once out is no longer
// empty, so {"device.list","account.*"} gives "device.list,account.*" and an empty vector gives
// "".
std::string joined(const std::vector<std::string>& entries) {
  std::string out;
  for (const auto& e : entries) out += (out.empty() ? "" : ",") + e;
  return out;
}

// Checks the flags, makes a random token, stores only its hash with an optional expiry, writes an
// audit row, then prints the plain token, which is the only place it appears.
void create(const Args& args) {
  const std::string& name = args.str("name");
  if (name.empty()) throw AppError(code::kValidation, "name_required", "--name is required");
  // The parsed entries are both what gets stored, comma-joined, and what the success row shows.
  std::vector<std::string> scope = api::parseScope(args.str("scope"));
  long long days = args.integer("expires-in-days");
  // Zero means no expiry, so only negatives are refused, and this happens before a secret is made
  // or the database is opened.
  if (days < 0)
    throw AppError(code::kValidation, "invalid_expires_in_days",
                   "--expires-in-days must be positive");
  std::string token;
  try {
    // The secret is made before the database is opened, so a generation failure is reported as
    // secret_generation_failed and touches nothing.
    token = secret::generateAlphanumeric(64);
  } catch (const std::exception& e) {
    throw AppError(code::kUnknown, "secret_generation_failed", e.what());
  }
  store::Db db = store::openDb();
  std::string id = uuidOrFail();
  // days fills both placeholders, the IF test and the INTERVAL. 0 stores NULL in expired_at, and
  // 30 stores the database's NOW() plus 30 days.
  try {
    db.exec(
        "INSERT INTO api_tokens (id, name, token_hash, scope, expired_at)"
        " VALUES (?, ?, ?, ?, IF(? > 0, NOW() + INTERVAL ? DAY, NULL))",
        {id, name, secret::hash(token), joined(scope), days, days});
  } catch (const std::exception& e) {
    // store::asDuplicate turns the insert failure into an AppError and is given the code and
    // message to use when the name is already taken.
    AppError mapped = store::asDuplicate(e, "api_token_already_exists",
                                         "an API token with this name already exists");
    throw mapped;
  }
  // The audit row is written only once the insert has succeeded, and its detail is the joined
  // scope.
  audit::record(db, "apiToken.create", name, joined(scope));
  // The plain token goes into both the structured row and the text line. The list command reads no
  // token column, so it never shows the token again.
  printSuccess(
      "api_token",
      std::vector<Row>{Row{{"id", id}, {"name", name}, {"scope", scope}, {"token", token}}},
      fmt::format("API token {} created \u2014 token: {} (shown once, store it now)", quote(name),
                  token));
}

void remove(const Args& args) {
  const std::string& name = args.str("name");
  store::Db db = store::openDb();
  unsigned long long n;
  try {
    // exec returns the number of rows deleted, which is how a missing name is detected below.
    n = db.exec("DELETE FROM api_tokens WHERE name = ?", {name});
  } catch (const std::exception& e) {
    throw store::dbError("delete_failed", e);
  }
  // No matching row is reported as not found, and in that case nothing is audited.
  if (n == 0) throw AppError(code::kNotFound, "api_token_not_found", "no API token with that name");
  audit::record(db, "apiToken.delete", name, "");
  printSuccess("api_token", std::vector<Row>{Row{{"name", name}}},
               "API token " + quote(name) + " revoked");
}

// A NULL column becomes nullptr so the output shows null rather than an empty string. Any other
// value is reformatted by store::rfc3339Text.
Row::value_type timeOrNull(const std::optional<std::string>& v) {
  if (!v) return nullptr;
  return store::rfc3339Text(*v);
}

void list(const Args&) {
  store::Db db = store::openDb();
  store::Result r;
  try {
    // Sorting by name after created_at keeps the order stable when two tokens share a creation
    // time.
    r = db.query(
        "SELECT id, name, scope, expired_at, last_used_at, created_at FROM api_tokens"
        " ORDER BY created_at, name");
  } catch (const std::exception& e) {
    throw store::dbError("query_failed", e);
  }
  std::vector<Row> rows;
  std::string text;
  for (const auto& row : r.rows) {
    // The scope is stored comma-joined. It is split back into a list for the row, and a NULL scope
    // becomes "".
    std::string scope = row[2].value_or("");
    std::vector<std::string> entries;
    for (std::string_view e : split(scope, ',')) entries.emplace_back(e);
    rows.push_back(Row{{"id", row[0].value_or("")},
                       {"name", row[1].value_or("")},
                       {"scope", entries},
                       {"expired_at", timeOrNull(row[3])},
                       {"last_used_at", timeOrNull(row[4])},
                       {"created_at", timeOrNull(row[5])}});
    // Text output is one line per token, name then raw scope separated by a tab, with a newline
    // between lines.
    if (!text.empty()) text += '\n';
    text += row[1].value_or("") + "\t" + scope;
  }
  printSuccess("api_tokens", rows, text);
}

void scopes(const Args&) {
  std::vector<std::pair<std::string, std::vector<std::string>>> sorted = api::allowed();
  // Pairs sort by command name first, then by their action lists.
  std::sort(sorted.begin(), sorted.end());
  std::vector<Row> rows;
  for (const auto& [command, actions] : sorted)
    rows.push_back(Row{{"actions", actions}, {"command", command}});
  printSuccess("api_scopes", rows, "");
}

}  // namespace

// expires-in-days defaults to "0", which create treats as never expiring.
Command apiTokenCreateCommand() {
  return {
      "apiToken create",
      "Create an API token limited to --scope (comma-separated command.action entries); shown "
      "once",
      {{"name", FlagType::String, "", "token name"},
       {"scope", FlagType::String, "", "allowed actions, e.g. device.list,device.create,account.*"},
       {"expires-in-days", FlagType::Int, "0", "expire after this many days (0 = never)"}},
      create};
}

Command apiTokenDeleteCommand() {
  return {"apiToken delete",
          "Revoke an API token",
          {{"name", FlagType::String, "", "token name"}},
          remove};
}

Command apiTokenListCommand() {
  return {"apiToken list",
          "List API tokens (never the token values: only their hash is stored)",
          {},
          list};
}

Command apiTokenScopesCommand() {
  return {"apiToken scopes", "List every command.action an API token can be scoped to", {}, scopes};
}

}  // namespace quorix::cmd
