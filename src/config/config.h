#pragma once
#include <string>
#include <string_view>

namespace quorix::config {

inline constexpr const char* kPath = "/quorix/config/quorix.conf";

// The settings needed before the database can be reached, and the public
// address devices connect to. Everything else lives in the database.
struct Config {
  std::string dbHost = "127.0.0.1";
  std::string dbPort = "3306";
  std::string dbUser = "quorix";
  std::string dbPass;
  std::string dbName = "quorix";
  std::string wgEndpoint;
  // The release server's HTTPS base address ("https://host[:port]"), which
  // `update check|apply` ask; empty: updates are not configured.
  std::string releaseUrl;
};

// The defaults, overlaid by the file when it can be read, overlaid by the
// QUORIX_<KEY> environment variables (set to empty still overrides). Never
// fails.
Config load(const std::string& path = kPath);

// Applies the text of a configuration file to `cfg`.
void applyText(Config& cfg, std::string_view text);

// Rewrites every line of `key` (or appends one) through a temporary file
// renamed over the original, keeping its mode and owner. Throws
// std::system_error (the file is missing or unwritable) or
// std::invalid_argument (a line break in key or value).
void set(const std::string& key, const std::string& value, const std::string& path = kPath);

}  // namespace quorix::config
