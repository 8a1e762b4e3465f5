#pragma once
#include <exception>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace quorix::cmd {

// Process-wide settings from the global flags, read by the output functions
// and the audit journal.
struct Settings {
  std::string output = "text";  // --output
  std::string actor = "cli";    // --actor
  std::string clientIp;         // --client-ip
};
Settings& settings();

// A result row: a plain map printed with the row key order ("id" first,
// then the other keys sorted, then "state", "created_at", "updated_at").
using Row = nlohmann::json;
// A record printed in the order its fields were set.
using Record = nlohmann::ordered_json;

// The only ways an action prints. In JSON mode the envelope goes to standard
// output in one write; in text mode `text` and a newline do.
void printSuccess(std::string_view resource, const std::vector<Row>& items, std::string_view text);
void printSuccess(std::string_view resource, const std::vector<Record>& items,
                  std::string_view text);
// Prints a failure: the envelope in JSON mode, "Error: <msg>" on standard
// error otherwise. Anything but an AppError counts as "unknown_error" /
// "unexpected_error" with its own text.
void printError(const std::exception& e);

// The envelope texts, for the printers above and for tests.
std::string successEnvelope(std::string_view resource, const std::vector<Row>& items);
std::string successEnvelope(std::string_view resource, const std::vector<Record>& items);
std::string errorEnvelope(std::string_view code, std::string_view key, std::string_view msg);

// A text between double quotes with backslash escapes, as the text-mode
// messages quote names.
std::string quote(std::string_view s);

// Writes the whole text to a descriptor, retrying short writes.
void writeAll(int fd, std::string_view text);

}  // namespace quorix::cmd
