/*
 * Holds the username check, which throws a validation AppError when the name is empty.
 */
#include "users/users.h"

#include "core/app_error.h"

namespace quorix::users {

void requireUsername(const std::string& username) {
  if (username.empty())
    throw AppError(code::kValidation, "username_required", "--username is required");
}

}  // namespace quorix::users
