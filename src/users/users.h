#pragma once
// The panel's administrator accounts as their commands need them.
#include <string>
#include <string_view>

#include "store/store.h"

namespace re2 {
class RE2;
}

namespace quorix::users {

// "username_required" for an empty administrator name, before anything is
// looked up.
void requireUsername(const std::string& username);

// The form of a submitted one-time code: six digits.
const re2::RE2& totpCodeRe();

// "invalid_code" with `message` unless the code has that form; checked
// before the database is opened, so a malformed code is never counted.
void requireTotpCode(const std::string& code, const char* message);

// What a stored TOTP secret is sealed for.
inline constexpr std::string_view kTotpSecret = "totp.secret";

// A TOTP secret as it is stored. Throws AppError "seal_failed".
std::string sealTotpSecret(std::string_view secret);

// The braked check of an administrator's one-time code, for the login and
// for switching the second factor off. Returns when the code was accepted
// and recorded; otherwise throws AppError: "invalid_code" (wrong, replayed,
// older than the last accepted one, or no such administrator with a second
// factor), "too_many_attempts" while the check is locked.
void checkTotp(store::Db& db, const std::string& username, const std::string& submitted);

}  // namespace quorix::users
