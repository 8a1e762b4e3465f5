/*
 * Does all command printing: success envelopes and text lines, error reports, and escaping for the
 * terminal. printItems first turns a success into a "rows_skipped" error when core/skipped_rows
 * has something to report. It then writes either the JSON envelope built by envelopeOf or the
 * escaped text lines to standard output. settings() holds the process-wide output mode that both
 * printItems and printError consult.
 */
#include "cmd/output.h"

#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "core/app_error.h"
#include "core/json_text.h"
#include "core/skipped_rows.h"
#include "core/utf8.h"

namespace quorix::cmd {

Settings& settings() {
  // A function-local static, created on the first call and shared by every later caller.
  static Settings s;
  return s;
}

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    // A short write only removes the bytes actually written, and the loop sends the rest. EINTR
    // retries, and any other error stops with the remainder unsent.
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
}

namespace {

bool jsonMode() {
  return settings().output == "json";
}

template <class Item>
std::string envelopeOf(std::string_view resource, const std::vector<Item>& items, bool rowOrder) {
  // For resource "log" with no items the result is {"success": true, "results": {"log": []}},
  // spread over lines with two-space steps.
  std::string out = "{\n  \"success\": true,\n  \"results\": {\n    ";
  json::writeString(out, resource, false);
  out += ": ";
  if (items.empty()) {
    out += "[]";
  } else {
    out += '[';
    for (size_t i = 0; i < items.size(); i++) {
      out += i ? ",\n      " : "\n      ";
      // Only the Row overloads pass rowOrder. Even then only object items get the row key style.
      bool asRow = rowOrder && items[i].is_object();
      json::write(out, items[i], 3, json::Style{true, asRow});
    }
    out += "\n    ]";
  }
  out += "\n  }\n}\n";
  return out;
}

template <class Item>
void printItems(std::string_view resource, const std::vector<Item>& items,
                const std::vector<std::string_view>& lines, bool rowOrder) {
  // The action's work is done, but a file it wrote lacks some rows: the
  // operator and the panel (which reads `success`) must not take that for a
  // plain success.
  if (std::string left = skipped::report(); !left.empty())
    throw AppError(quorix::code::kSystem, "rows_skipped", left);
  if (jsonMode()) {
    writeAll(1, envelopeOf(resource, items, rowOrder));
    return;
  }
  std::string text;
  // Each line is escaped separately and the lines are joined by '\n'. One final newline closes the
  // text.
  for (size_t i = 0; i < lines.size(); i++) {
    if (i) text += '\n';
    text += terminalText(lines[i]);
  }
  text += '\n';
  writeAll(1, text);
}

std::vector<std::string_view> views(const std::vector<std::string>& lines) {
  // The views borrow from lines, which outlives the call to printItems.
  return std::vector<std::string_view>(lines.begin(), lines.end());
}

}  // namespace

std::string terminalText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t cp;
    // decode reports the length of one code point at i. Zero marks a byte that is not UTF-8, which
    // is escaped alone before moving on by one byte.
    size_t n = utf8::decode(text, i, &cp);
    if (n == 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i]));
      i++;
      continue;
    }
    // For example, an ESC byte becomes the four characters \x1b, while a tab passes through.
    if ((cp < 0x20 && cp != '\t') || cp == 0x7f) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned>(cp));
    } else if (cp >= 0x80 && cp <= 0x9f) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(cp));
    } else {
      out.append(text, i, n);
    }
    i += n;
  }
  return out;
}

std::string quote(std::string_view s) {
  std::string out;
  json::writeString(out, s, false);
  return out;
}

std::string successEnvelope(std::string_view resource, const std::vector<Row>& items) {
  return envelopeOf(resource, items, true);
}

std::string successEnvelope(std::string_view resource, const std::vector<Record>& items) {
  return envelopeOf(resource, items, false);
}

void printSuccess(std::string_view resource, const std::vector<Row>& items, std::string_view line) {
  printItems(resource, items, {line}, true);
}

void printSuccess(std::string_view resource, const std::vector<Record>& items,
                  std::string_view line) {
  printItems(resource, items, {line}, false);
}

void printSuccess(std::string_view resource, const std::vector<Row>& items,
                  const std::vector<std::string>& lines) {
  printItems(resource, items, views(lines), true);
}

void printSuccess(std::string_view resource, const std::vector<Record>& items,
                  const std::vector<std::string>& lines) {
  printItems(resource, items, views(lines), false);
}

void printError(const std::exception& e) {
  // Anything that is not an AppError keeps its own message but gets the unknown code and the key
  // "unexpected_error".
  std::string code = quorix::code::kUnknown, key = "unexpected_error", msg = e.what();
  if (auto* app = dynamic_cast<const AppError*>(&e)) {
    code = app->code();
    key = app->key();
  }
  if (jsonMode()) {
    writeAll(1, errorEnvelope(code, key, msg));
    return;
  }
  // In text mode the error goes to descriptor 2, so standard output carries only results.
  writeAll(2, "Error: " + terminalText(msg) + "\n");
}

}  // namespace quorix::cmd
