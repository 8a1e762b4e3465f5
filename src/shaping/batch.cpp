#include "shaping/batch.h"

#include "core/strings.h"

namespace quorix::shaping {

// Both tools print a line's messages and then "Command failed -:N" for it,
// so the text since the previous such line belongs to line N.
std::vector<Failure> failures(std::string_view output) {
  std::vector<Failure> out;
  std::string pending;
  for (std::string_view text : split(output, '\n')) {
    pending.append(text).push_back('\n');
    constexpr std::string_view marker = "Command failed ";
    if (!startsWith(text, marker)) continue;
    size_t colon = text.rfind(':');
    auto n =
        colon == std::string_view::npos ? std::nullopt : parseInt(trim(text.substr(colon + 1)));
    if (!n) continue;
    out.push_back({static_cast<long>(*n), std::string(trim(pending))});
    pending.clear();
  }
  return out;
}

std::string joined(const Command& c) {
  std::string s = batchText({c});
  s.pop_back();
  return s;
}

std::string wholeFailure(const Command& argv, const proc::Output& out) {
  std::string whole = joined(argv) + ": " + out.failure();
  if (!proc::trimmed(out.out).empty()) whole += ": " + proc::trimmed(out.out);
  return whole;
}

void throwOnFailure(const Command& argv, const std::vector<Command>& lines, const proc::Output& out,
                    size_t ignored) {
  if (out.ok()) return;
  if (!out.started || out.signaled) throw Error(wholeFailure(argv, out));
  std::vector<Failure> failed = failures(out.out);
  const Failure* first = nullptr;
  size_t later = 0;
  for (const Failure& f : failed) {
    if (f.line >= 1 && static_cast<size_t>(f.line) <= ignored) continue;
    if (first) {
      later++;
    } else {
      first = &f;
    }
  }
  // A failing status with no line to blame is the tool itself failing.
  if (!first && failed.empty()) throw Error(wholeFailure(argv, out));
  if (!first) return;  // only lines allowed to fail did
  std::string line = first->line >= 1 && static_cast<size_t>(first->line) <= lines.size()
                         ? joined(lines[first->line - 1])
                         : "batch line " + std::to_string(first->line);
  std::string msg = argv.at(0) + " " + line + ": " + out.failure() + ": " + first->output;
  if (later)
    msg += " (and " + std::to_string(later) + " later failing line" + (later > 1 ? "s)" : ")");
  throw Error(msg);
}

}  // namespace quorix::shaping
