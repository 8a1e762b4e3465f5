/*
 * Wraps secret generation so each failure becomes a kUnknown AppError with its own key, whether
 * generating a password, hashing it or making a new id.
 */
#include "cmd/secrets.h"

#include "core/app_error.h"
#include "core/secret/secret.h"
#include "core/uuid.h"

namespace quorix::cmd {

NewPassword newPassword() {
  NewPassword pw;
  try {
    pw.clear = secret::generatePassword();
  } catch (const std::exception& e) {
    throw AppError(code::kUnknown, "secret_generation_failed", e.what());
  }
  try {
    // The hash is made from the clear text just generated, so both fields of one NewPassword
    // belong together.
    pw.hash = secret::hashPassword(pw.clear);
  } catch (const std::exception& e) {
    throw AppError(code::kUnknown, "hash_failed", e.what());
  }
  return pw;
}

std::string uuidOrFail() {
  try {
    return newUuid();
  } catch (const std::exception& e) {
    throw AppError(code::kUnknown, "unexpected_error", e.what());
  }
}

}  // namespace quorix::cmd
