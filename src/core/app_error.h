#pragma once
#include <stdexcept>
#include <string>

namespace quorix {

// The error record of every action. Lower layers throw their own errors; each
// command group maps them to an AppError in one place, and the command frame
// prints it once.
namespace code {
inline constexpr const char* kValidation = "validation_error";
inline constexpr const char* kDb = "db_error";
inline constexpr const char* kSystem = "system_error";
inline constexpr const char* kNotFound = "not_found";
inline constexpr const char* kConflict = "conflict";
inline constexpr const char* kPermission = "permission_denied";
inline constexpr const char* kUnauthorized = "unauthorized";
inline constexpr const char* kUnknown = "unknown_error";
}  // namespace code

class AppError : public std::runtime_error {
 public:
  AppError(std::string code, std::string key, std::string msg)
      : std::runtime_error(msg), code_(std::move(code)), key_(std::move(key)) {}

  const std::string& code() const { return code_; }
  const std::string& key() const { return key_; }
  std::string msg() const { return what(); }

 private:
  std::string code_;
  std::string key_;
};

}  // namespace quorix
