#include <re2/re2.h>

#include <optional>

#include "core/app_error.h"
#include "core/secret/seal.h"
#include "core/totp/totp.h"
#include "users/users.h"

namespace quorix::users {

namespace {

constexpr const char* kHasSecondFactor =
    " WHERE username = ? AND state = 'enable' AND totp IS NOT NULL";
constexpr const char* kLocked = "totp_locked_until IS NOT NULL AND totp_locked_until > NOW()";

AppError invalidCode() {
  return AppError(code::kUnauthorized, "invalid_code", "invalid code");
}

// The attempt is counted before its code is looked at, in one conditional
// statement that skips a locked row, and the row stays locked by this
// transaction until the answer is settled. Checks of one administrator thus
// run one after another: of parallel wrong codes only the first five are
// checked, and of parallel copies of one valid code exactly one is accepted
// (the others are replays and stay counted).
unsigned long long countAttempt(store::Db& db, const std::string& username) {
  return db.exec(std::string("UPDATE users SET"
                             " totp_locked_until = IF(totp_failures + 1 >= 5,"
                             " NOW() + INTERVAL 15 MINUTE, totp_locked_until),"
                             " totp_failures = IF(totp_failures + 1 >= 5, 0, totp_failures + 1)") +
                     kHasSecondFactor + " AND NOT (" + kLocked + ")",
                 {username});
}

// Why an attempt was not counted: no administrator with a second factor
// (answered like a wrong code), or the lock.
[[noreturn]] void refuseUncounted(store::Db& db, const std::string& username) {
  store::Result r =
      store::queryOrFail(db, std::string("SELECT 1 FROM users") + kHasSecondFactor, {username});
  if (r.empty()) throw invalidCode();
  throw AppError(code::kUnauthorized, "too_many_attempts", "too many wrong codes, try again later");
}

// A secret stored in clear by an earlier release is sealed once it has
// proved itself; when sealing is not possible now it stays as it is.
std::optional<std::string> resealed(const std::string& stored, const std::string& clear) {
  if (secret::isSealed(stored)) return std::nullopt;
  try {
    return secret::seal(kTotpSecret, clear);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Records an accepted step; false when the step is not newer than the last
// accepted one (a replay, or the loser of a race for the same code).
bool accept(store::Db& db, const std::string& username, std::int64_t step,
            const std::optional<std::string>& sealed) {
  std::string sql =
      "UPDATE users SET totp_failures = 0, totp_locked_until = NULL, totp_last_step = ?";
  std::vector<store::Param> params{static_cast<long long>(step)};
  if (sealed) {
    sql += ", totp = ?";
    params.emplace_back(*sealed);
  }
  sql += " WHERE username = ? AND totp_last_step < ?";
  params.emplace_back(username);
  params.emplace_back(static_cast<long long>(step));
  return db.exec(sql, params) == 1;
}

}  // namespace

const re2::RE2& totpCodeRe() {
  static const re2::RE2 pattern("^[0-9]{6}$");
  return pattern;
}

void requireTotpCode(const std::string& submitted, const char* message) {
  if (!re2::RE2::FullMatch(submitted, totpCodeRe()))
    throw AppError(code::kValidation, "invalid_code", message);
}

std::string sealTotpSecret(std::string_view secret) {
  try {
    return secret::seal(kTotpSecret, secret);
  } catch (const std::exception& e) {
    throw AppError(code::kSystem, "seal_failed", e.what());
  }
}

void checkTotp(store::Db& db, const std::string& username, const std::string& submitted) {
  std::optional<store::Transaction> tx;
  unsigned long long counted;
  try {
    tx.emplace(db);
    counted = countAttempt(db, username);
  } catch (const std::exception& e) {
    throw store::dbError("update_failed", e);
  }
  if (counted == 0) refuseUncounted(db, username);
  store::Result r = store::queryOrFail(
      db, "SELECT totp, totp_last_step FROM users WHERE username = ? FOR UPDATE", {username});
  if (r.empty()) throw invalidCode();
  std::string stored = r.rows[0][0].value_or("");
  std::optional<AppError> unreadable;
  bool accepted = false;
  try {
    std::string clear = secret::unseal(kTotpSecret, stored);
    if (std::optional<std::int64_t> step = totp::verifyStep(clear, submitted))
      accepted = accept(db, username, *step, resealed(stored, clear));
  } catch (const secret::SealError& e) {
    unreadable = AppError(code::kSystem, "unseal_failed", e.what());
  } catch (const std::exception& e) {
    throw store::dbError("update_failed", e);
  }
  // A refused attempt stays counted.
  try {
    tx->commit();
  } catch (const std::exception& e) {
    throw store::dbError("update_failed", e);
  }
  if (unreadable) throw *unreadable;
  if (!accepted) throw invalidCode();
}

}  // namespace quorix::users
