#pragma once
// Generated secrets as the commands need them, failures already mapped.
#include <string>

namespace quorix::cmd {

struct NewPassword {
  std::string clear;  // shown once
  std::string hash;   // stored
};
// "secret_generation_failed" or "hash_failed" on failure.
NewPassword newPassword();
// A new row id; "unknown_error" / "unexpected_error" if the random source fails.
std::string uuidOrFail();

}  // namespace quorix::cmd
