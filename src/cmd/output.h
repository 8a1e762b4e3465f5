#pragma once
#include <exception>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/envelope.h"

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
// output in one write; in text mode the text and a newline do: one line, or
// `lines` joined by newlines. Text mode shows control characters in values
// escaped (see terminalText), so stored text cannot drive the terminal or
// forge a line. When a renderer left rows out of a file during the action
// (core/skipped_rows.h), nothing is printed: the success becomes the error
// "system_error" / "rows_skipped" naming those rows, thrown for the frame to
// print, after the action has done all its work.
void printSuccess(std::string_view resource, const std::vector<Row>& items, std::string_view line);
void printSuccess(std::string_view resource, const std::vector<Record>& items,
                  std::string_view line);
void printSuccess(std::string_view resource, const std::vector<Row>& items,
                  const std::vector<std::string>& lines);
void printSuccess(std::string_view resource, const std::vector<Record>& items,
                  const std::vector<std::string>& lines);
// Prints a failure: the envelope in JSON mode, "Error: <msg>" on standard
// error otherwise. Anything but an AppError counts as "unknown_error" /
// "unexpected_error" with its own text.
void printError(const std::exception& e);

// The envelope texts, for the printers above and for tests (the failure's
// is errorEnvelope, shared with the broker).
std::string successEnvelope(std::string_view resource, const std::vector<Row>& items);
std::string successEnvelope(std::string_view resource, const std::vector<Record>& items);

// The text as a terminal may show it: every C0 and C1 control character and
// DEL but tab becomes \xHH (C0, DEL) or \u00HH (C1), and so does each byte
// that is not UTF-8; the rest stays as it is.
std::string terminalText(std::string_view text);

// A text between double quotes with backslash escapes, as the text-mode
// messages quote names.
std::string quote(std::string_view s);

// Writes the whole text to a descriptor, retrying short writes.
void writeAll(int fd, std::string_view text);

}  // namespace quorix::cmd
