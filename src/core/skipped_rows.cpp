#include "core/skipped_rows.h"

#include <algorithm>

#include "core/file.h"
#include "core/json_text.h"

namespace quorix::skipped {

namespace {

struct Entry {
  std::string file;
  Row row;
};

std::vector<Entry>& entries() {
  static std::vector<Entry> all;
  return all;
}

// The id comes from the row too: anything but a plain identifier is quoted
// with escapes, so it cannot forge a line of its own.
std::string idText(std::string_view id) {
  bool plain = !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
  return plain ? std::string(id) : json::quoted(id);
}

std::string describe(const Row& row) {
  return row.table + " id " + idText(row.id) + " (" + row.reason + ")";
}

}  // namespace

void leftOut(std::string_view file, const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    bool known = std::any_of(entries().begin(), entries().end(), [&](const Entry& e) {
      return e.file == file && e.row.table == row.table && e.row.id == row.id;
    });
    if (known) continue;
    entries().push_back({std::string(file), row});
    std::string line = "warning: left out of " + std::string(file) + ": " + describe(row) + "\n";
    try {
      writeAllOrThrow(2, line, "standard error");
    } catch (const std::exception&) {
      // The report at the end of the action still carries it.
    }
  }
}

std::string report() {
  // Grouped by file, the files in the order they were first written.
  std::vector<std::string> files;
  for (const Entry& e : entries())
    if (std::find(files.begin(), files.end(), e.file) == files.end()) files.push_back(e.file);
  std::string out;
  for (const std::string& file : files) {
    if (!out.empty()) out += "; ";
    out += "left out of " + file + ": ";
    bool first = true;
    for (const Entry& e : entries()) {
      if (e.file != file) continue;
      out += (first ? "" : "; ") + describe(e.row);
      first = false;
    }
  }
  return out;
}

void clear() {
  entries().clear();
}

}  // namespace quorix::skipped
