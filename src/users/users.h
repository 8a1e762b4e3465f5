#pragma once
// The panel's administrator accounts as their commands need them.
#include <string>

namespace quorix::users {

// "username_required" for an empty administrator name, before anything is
// looked up.
void requireUsername(const std::string& username);

}  // namespace quorix::users
