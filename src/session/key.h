#pragma once
// The session key file, shared by every process that mints or verifies.
#include <optional>
#include <string>

namespace quorix::session {

// The key as stored, or nothing when the file is missing, unreadable or
// shorter than kKeyBytes.
std::optional<std::string> readKey(const std::string& path);

// The key, creating the file when it does not exist. Throws like mint().
std::string loadOrCreateKey(const std::string& path);

}  // namespace quorix::session
