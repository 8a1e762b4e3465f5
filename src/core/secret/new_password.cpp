/*
 * Makes a fresh password and its hash together, reporting a failure of either step as an AppError
 * whose key names which step failed.
 */
#include "core/secret/secret.h"

#include "core/app_error.h"

namespace quorix::secret {

NewPassword newPassword() {
  NewPassword pw;
  try {
    pw.clear = secret::generatePassword();
  } catch (const std::exception& e) {
    throw AppError(code::kUnknown, "secret_generation_failed", e.what());
  }
  try {
    pw.hash = secret::hashPassword(pw.clear);
  } catch (const std::exception& e) {
    throw AppError(code::kUnknown, "hash_failed", e.what());
  }
  return pw;
}

}  // namespace quorix::secret
