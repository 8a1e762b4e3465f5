/*
 * Builds the Prometheus text format family by family. family() only stores the HELP and TYPE lines
 * as a pending header, sample() writes that header before the first sample and then clears it, and
 * unavailable() drops any pending header and writes one comment line in its place.
 */
#include <fmt/format.h>

#include "metrics/metrics.h"

namespace quorix::metrics {

namespace {

std::string escape(std::string_view text, bool quotes) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '"' && quotes)
      out += "\\\"";
    else
      out += c;
  }
  return out;
}

// A reason on one comment line, whatever the failing tool printed.
std::string oneLine(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c == '\n' || c == '\r') c = ' ';
  return out;
}

}  // namespace

std::string escapeLabel(std::string_view value) {
  return escape(value, true);
}

std::string escapeHelp(std::string_view text) {
  return escape(text, false);
}

void Exposition::family(std::string_view name, Type type, std::string_view help) {
  name_ = name;
  header_ = fmt::format("# HELP {0} {1}\n# TYPE {0} {2}\n", name, escapeHelp(help),
                        type == Type::Counter ? "counter" : "gauge");
}

void Exposition::sample(const Labels& labels, std::uint64_t value) {
  // The header is written once and cleared, so later samples of the same family add only their own
  // line.
  text_ += header_;
  header_.clear();
  text_ += name_;
  if (!labels.empty()) {
    char sep = '{';
    for (const auto& [label, v] : labels) {
      text_ += sep;
      text_ += fmt::format("{}=\"{}\"", label, escapeLabel(v));
      sep = ',';
    }
    text_ += '}';
  }
  text_ += fmt::format(" {}\n", value);
}

void Exposition::unavailable(std::string_view source, std::string_view why) {
  // A family announced just before this call never gets its HELP and TYPE lines.
  header_.clear();
  text_ += fmt::format("# {} unavailable: {}\n", source, oneLine(why));
}

}  // namespace quorix::metrics
