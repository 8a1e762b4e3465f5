#include "cmd/output.h"

#include <unistd.h>

#include <cerrno>

#include "core/app_error.h"
#include "core/json_text.h"

namespace quorix::cmd {

Settings& settings() {
  static Settings s;
  return s;
}

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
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
  std::string out = "{\n  \"success\": true,\n  \"results\": {\n    ";
  json::writeString(out, resource, false);
  out += ": ";
  if (items.empty()) {
    out += "[]";
  } else {
    out += '[';
    for (size_t i = 0; i < items.size(); i++) {
      out += i ? ",\n      " : "\n      ";
      bool asRow = rowOrder && items[i].is_object();
      json::write(out, items[i], 3, json::Style{true, asRow});
    }
    out += "\n    ]";
  }
  out += "\n  }\n}\n";
  return out;
}

template <class Item>
void printItems(std::string_view resource, const std::vector<Item>& items, std::string_view text,
                bool rowOrder) {
  if (jsonMode()) {
    writeAll(1, envelopeOf(resource, items, rowOrder));
    return;
  }
  std::string line(text);
  line += '\n';
  writeAll(1, line);
}

}  // namespace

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

std::string errorEnvelope(std::string_view code, std::string_view key, std::string_view msg) {
  std::string out = "{\n  \"success\": false,\n  \"errors\": {\n    \"code\": ";
  json::writeString(out, code, false);
  out += ",\n    \"key\": ";
  json::writeString(out, key, false);
  out += ",\n    \"msg\": ";
  json::writeString(out, msg, false);
  out += "\n  }\n}\n";
  return out;
}

void printSuccess(std::string_view resource, const std::vector<Row>& items, std::string_view text) {
  printItems(resource, items, text, true);
}

void printSuccess(std::string_view resource, const std::vector<Record>& items,
                  std::string_view text) {
  printItems(resource, items, text, false);
}

void printError(const std::exception& e) {
  std::string code = quorix::code::kUnknown, key = "unexpected_error", msg = e.what();
  if (auto* app = dynamic_cast<const AppError*>(&e)) {
    code = app->code();
    key = app->key();
  }
  if (jsonMode()) {
    writeAll(1, errorEnvelope(code, key, msg));
    return;
  }
  writeAll(2, "Error: " + msg + "\n");
}

}  // namespace quorix::cmd
