#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace quorix::json {

// How result rows and envelopes are written. The web applications parse the
// envelope, but the broker hands it back byte for byte, so the text form is
// part of the interface: fixed indentation, fixed key orders, and inside
// result rows the HTML-sensitive characters < > & escaped.
struct Style {
  bool escapeHtml = false;
  // A result row (a plain map) lists "id" first and "state", "created_at",
  // "updated_at" last; nested maps stay sorted.
  bool rowOrder = false;
};

void writeString(std::string& out, std::string_view s, bool escapeHtml);
// The text between double quotes with backslash escapes, as messages quote
// names and values.
std::string quoted(std::string_view s);

// Writes `value` pretty-printed with two spaces per level, starting at
// nesting `level` (the first line is not indented; later lines are).
void write(std::string& out, const nlohmann::json& value, int level, Style style);
void write(std::string& out, const nlohmann::ordered_json& value, int level, Style style);

}  // namespace quorix::json
