#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "core/strings.h"
#include "shaping/batch.h"
#include "shaping/shaping.h"
#include "wireguard/constants.h"

namespace quorix::shaping {

namespace {

// One tc process for the whole tree: a process per line costs ~7 ms, which
// for a few hundred devices is seconds of an interface half shaped. -force
// keeps tc going past a failing line; without it the delete lines, which
// fail whenever there is nothing to delete, would stop the batch. Past a
// real failure it installs every cap the kernel accepts rather than leaving
// the later devices uncapped; the tree is rebuilt whole next time anyway.
// Built when used: a constant vector would be built before main in every
// process, most of which never shape.
Command tcBatch() {
  return {"tc", "-force", "-batch", "-"};
}
Command ipBatch() {
  return {"ip", "-force", "-batch", "-"};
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

void refuseOddWords(const std::vector<Command>& lines) {
  for (const Command& c : lines)
    for (const std::string& w : c)
      if (!plainWord(w))
        throw Error("tc " + joined(c) + ": unexpected characters in \"" + w + "\"");
}

void rebuild(const std::vector<Limit>& limits, const Ops& ops) {
  // Every address appears in the prescribed tree: checked before wg0 is
  // touched.
  refuseOddWords(commands(limits));
  // The probe's first lines delete the tree, so the kernel is asked on a
  // bare wg0 and the caps go back on within the same few milliseconds.
  Probe probe = readProbe(ops.runBatch(batchText(probeCommands())));
  std::vector<Command> lines = commands(limits, probe.kernel);
  const bool ifb = needsIfb(limits, probe.kernel);
  if (ifb) {
    std::vector<Command> up = ifbUpCommands();
    throwOnFailure(ipBatch(), up, ops.runIp(batchText(up)), 1);
  }
  if (!lines.empty()) throwOnFailure(tcBatch(), lines, ops.runBatch(batchText(lines)));
  if (!ifb && probe.ifbPresent) {
    std::vector<Command> del = ifbDeleteCommands();
    throwOnFailure(ipBatch(), del, ops.runIp(batchText(del)));
  }
}

// Whether tc's listing of every device's qdiscs holds the tree's roots: htb
// and ingress on wg0, and htb on the ifb when uploads are shaped there.
bool treePresent(std::string_view listing, bool uploadsCapped) {
  std::map<std::string, std::set<std::string>, std::less<>> kinds;
  for (std::string_view line : split(listing, '\n')) {
    std::vector<std::string_view> w = words(line);
    if (w.size() < 2 || w[0] != "qdisc") continue;
    for (size_t i = 2; i + 1 < w.size(); i++)
      if (w[i] == "dev") kinds[std::string(w[i + 1])].insert(std::string(w[1]));
  }
  auto has = [&](std::string_view dev, const char* kind) {
    auto it = kinds.find(dev);
    return it != kinds.end() && it->second.count(kind);
  };
  if (!has(wireguard::kInterface, "htb") || !has(wireguard::kInterface, "ingress")) return false;
  // Without the ifb, uploads are policed at wg0's ingress.
  return !uploadsCapped || !kinds.count(std::string_view(kIfb)) || has(kIfb, "htb");
}

}  // namespace

Ops systemOps() {
  const std::string dev = wireguard::kInterface;
  return {
      [](const std::string& batch) { return proc::run(tcBatch(), batch, proc::Streams::Combined); },
      [dev] {
        return proc::run({"ip", "link", "show", dev}).ok();
      },
      [] {
        return proc::run({"tc", "qdisc", "show"}, {}, proc::Streams::Combined);
      },
      [](const std::string& batch) { return proc::run(ipBatch(), batch, proc::Streams::Combined); },
  };
}

Ops& ops() {
  static Ops o = systemOps();
  return o;
}

void apply(store::Db& db, const Ops& ops) {
  // A missing interface has no tree to fix; its start runs `wireguard shape`.
  if (!ops.interfaceUp()) return;
  std::vector<skipped::Row> left;
  rebuild(limits(db, &left), ops);
  skipped::leftOut(kCapsName, left);
}

void ensure(store::Db& db, const Ops& ops) {
  if (!ops.interfaceUp()) return;
  std::vector<skipped::Row> left;
  std::vector<Limit> due = limits(db, &left);
  // With no caps due an absent tree is the right tree; one left over is
  // removed by the next apply, not here.
  if (due.empty()) return;
  const bool uploads = std::any_of(due.begin(), due.end(), [](const Limit& l) { return l.up > 0; });
  proc::Output shown = ops.show();
  if (shown.ok() && treePresent(shown.out, uploads)) return;
  rebuild(due, ops);
  skipped::leftOut(kCapsName, left);
}

}  // namespace quorix::shaping
