#include <cctype>

#include "core/strings.h"
#include "shaping/shaping.h"
#include "wireguard/constants.h"

namespace quorix::shaping {

namespace {

// One tc process for the whole tree: a process per line costs ~7 ms, which
// for a few hundred devices is seconds of an interface half shaped. -force
// keeps tc going past a failing line; without it the delete lines, which
// fail whenever there is nothing to delete, would stop the batch before
// anything is built. Past a real failure it installs every cap the kernel
// accepts rather than leaving the later devices uncapped; the tree is rebuilt
// whole next time anyway.
const std::vector<std::string> kBatch = {"tc", "-force", "-batch", "-"};

struct Failure {
  long line = 0;       // 1-based line of the batch
  std::string output;  // tc's messages for that line, its "Command failed" line included
};

// tc prints a line's messages and then "Command failed -:N" for it, so the
// text since the previous such line belongs to line N.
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

// tc's batch reader splits on white space and honours quotes, backslashes
// and "#", where separate arguments would not. Addresses come from the
// database, so a word outside this set is refused rather than reinterpreted.
bool plainWord(std::string_view w) {
  if (w.empty()) return false;
  for (char c : w)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != ':' && c != '/' &&
        c != '-' && c != '_')
      return false;
  return true;
}

std::string joined(const Command& c) {
  std::string s = batchText({c});
  s.pop_back();
  return s;
}

void rebuild(const std::vector<Limit>& limits, const Ops& ops) {
  std::vector<Command> lines = deleteCommands();
  const size_t ignored = lines.size();
  for (Command& c : commands(limits)) lines.push_back(std::move(c));
  for (const Command& c : lines)
    for (const std::string& w : c)
      if (!plainWord(w))
        throw Error("tc " + joined(c) + ": unexpected characters in \"" + w + "\"");

  proc::Output out = ops.runBatch(batchText(lines));
  if (out.ok()) return;
  std::string whole = joined(kBatch) + ": " + out.failure();
  if (!proc::trimmed(out.out).empty()) whole += ": " + proc::trimmed(out.out);
  if (!out.started || out.signaled) throw Error(whole);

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
  // A failing status with no line to blame is tc itself failing.
  if (!first && failed.empty()) throw Error(whole);
  if (!first) return;  // only the deletes failed: there was nothing to delete
  std::string line = first->line >= 1 && static_cast<size_t>(first->line) <= lines.size()
                         ? joined(lines[first->line - 1])
                         : "batch line " + std::to_string(first->line);
  std::string msg = "tc " + line + ": " + out.failure() + ": " + first->output;
  if (later)
    msg += " (and " + std::to_string(later) + " later failing line" + (later > 1 ? "s)" : ")");
  throw Error(msg);
}

}  // namespace

Ops systemOps() {
  const std::string dev = wireguard::kInterface;
  return {
      [](const std::string& batch) { return proc::run(kBatch, batch, proc::Streams::Combined); },
      [dev] {
        return proc::run({"ip", "link", "show", dev}).ok();
      },
      [dev] {
        return proc::run({"tc", "qdisc", "show", "dev", dev}, {}, proc::Streams::Combined);
      },
  };
}

Ops& ops() {
  static Ops o = systemOps();
  return o;
}

void apply(store::Db& db, const Ops& ops) {
  // A missing interface has no tree to fix; its start runs `wireguard shape`.
  if (!ops.interfaceUp()) return;
  rebuild(limits(db), ops);
}

void ensure(store::Db& db, const Ops& ops) {
  if (!ops.interfaceUp()) return;
  std::vector<Limit> due = limits(db);
  // With no caps due an absent tree is the right tree; one left over is
  // removed by the next apply, not here.
  if (due.empty()) return;
  proc::Output shown = ops.show();
  if (shown.ok() && shown.out.find("htb") != std::string::npos &&
      shown.out.find("ingress") != std::string::npos)
    return;
  rebuild(due, ops);
}

}  // namespace quorix::shaping
