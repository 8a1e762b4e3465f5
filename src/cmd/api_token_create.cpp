/*
 * Implements `apiToken create`: checks the name, scope and expiry days, generates a 64-character
 * alphanumeric secret and stores only its hash. The database computes the expiry from its own
 * clock. A positive day count is first checked against the days left until 9999-12-31, which the
 * database reports. After the insert an audit row is written, and the plain token is printed once,
 * in both the row and the text.
 */
#include <fmt/format.h>

#include "api/api.h"
#include "audit/audit.h"
#include "cmd/command.h"
#include "cmd/output.h"
#include "core/secret/secret.h"
#include "core/uuid.h"
#include "store/store.h"

namespace quorix::cmd {

namespace {

std::string joined(const std::vector<std::string>& entries) {
  std::string out;
  for (const auto& e : entries) out += (out.empty() ? "" : ",") + e;
  return out;
}

void create(const Args& args) {
  const std::string& name = args.str("name");
  if (name.empty()) throw AppError(code::kValidation, "name_required", "--name is required");
  std::vector<std::string> scope = api::parseScope(args.str("scope"));
  long long days = args.integer("expires-in-days");
  if (days < 0)
    throw AppError(code::kValidation, "invalid_expires_in_days",
                   "--expires-in-days must be positive");
  std::string token;
  try {
    token = secret::generateAlphanumeric(64);
  } catch (const std::exception& e) {
    throw AppError(code::kUnknown, "secret_generation_failed", e.what());
  }
  store::Db db = store::openDb();
  // Only a positive count needs the upper bound, because zero stores no expiry at all.
  if (days > 0) {
    // The expiry is a DATETIME, which ends with the year 9999.
    long long most;
    try {
      // DATEDIFF counts whole days from the database's NOW() to 9999-12-31. If no row or column
      // comes back, at() throws, and that is reported as query_failed like any other query error.
      most = store::signedField(db.query("SELECT DATEDIFF('9999-12-31', NOW())").rows.at(0).at(0));
    } catch (const std::exception& e) {
      throw store::dbError("query_failed", e);
    }
    // With most at 2,900,000, for example, asking for 2,900,001 days is refused here before any
    // row is written, and the message states the current limit.
    if (days > most)
      throw AppError(code::kValidation, "invalid_expires_in_days",
                     fmt::format("--expires-in-days must be at most {} (the last day a token can "
                                 "expire is 9999-12-31)",
                                 most));
  }
  std::string id = uuidOrFail();
  try {
    // days fills both the IF test and the INTERVAL, so 0 stores NULL and 90 stores NOW() plus 90
    // days.
    db.exec(
        "INSERT INTO api_tokens (id, name, token_hash, scope, expired_at)"
        " VALUES (?, ?, ?, ?, IF(? > 0, NOW() + INTERVAL ? DAY, NULL))",
        {id, name, secret::hash(token), joined(scope), days, days});
  } catch (const std::exception& e) {
    AppError mapped = store::asDuplicate(e, "api_token_already_exists",
                                         "an API token with this name already exists");
    throw mapped;
  }
  // The audit row is written only after a successful insert, and its detail is the joined scope.
  audit::record(db, "apiToken.create", name, joined(scope));
  printSuccess(
      "api_token",
      std::vector<Row>{Row{{"id", id}, {"name", name}, {"scope", scope}, {"token", token}}},
      fmt::format("API token {} created \u2014 token: {} (shown once, store it now)", quote(name),
                  token));
}

}  // namespace

// Flags are declared with their defaults; an expires-in-days default of "0" means the token never
// expires.
constexpr Flag kFlags[] = {
    {"name", FlagType::String, "", "token name"},
    {"scope", FlagType::String, "", "allowed actions, e.g. device.list,device.create,account.*"},
    {"expires-in-days", FlagType::Int, "0", "expire after this many days (0 = never)"}};

extern constexpr Command kApiTokenCreate{
    "apiToken create",
    "Create an API token limited to --scope (comma-separated command.action entries); shown "
    "once",
    kFlags, create};

}  // namespace quorix::cmd
