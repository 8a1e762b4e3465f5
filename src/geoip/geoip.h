#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quorix::geoip {

inline constexpr const char* kDataDir = "/quorix/data/geoip";

// The names of a country.
struct Name {
  std::string fr;
  std::string en;
};

// The country of an address from the local range tables (read once per
// process, on first use; a missing file finds nothing).
std::optional<std::string> lookup(std::string_view address);
std::optional<Name> nameOf(std::string_view code);

// Sets `country_code` and, when the names are known, `country_name` ({"en",
// "fr"}) on a result row. An empty or unknown address adds neither.
void addCountry(nlohmann::json& row, std::string_view address);

// Points the lookups at another directory (tests); forgets loaded tables.
void setDataDir(std::string dir);

}  // namespace quorix::geoip
