#include "core/strings.h"
#include "shaping/batch.h"
#include "shaping/shaping.h"
#include "wireguard/constants.h"

namespace quorix::shaping {

namespace {

// Lines of probeCommands(), 1-based as tc numbers them.
enum ProbeLine : long {
  kDropIfbTree = 3,
  kFqCodel = 4,
  kFlower = 7,
  kPoliceByU32 = 8,
  kPoliceByFlower = 9,
};

// A documentation address: no device ever has it, and the scratch pieces go
// before anything is built.
constexpr const char* kScratch = "192.0.2.1/32";

}  // namespace

std::vector<Command> probeCommands() {
  const std::string dev = wireguard::kInterface;
  const Command police = {"action", "police", "rate",           "1mbit",
                          "burst",  "65536",  "conform-exceed", "drop"};
  auto filter = [&](const char* prio, Command match, const Command& tail) {
    Command c = {"filter", "add", "dev", dev, "parent", "ffff:", "protocol", "ip", "prio", prio};
    c.insert(c.end(), match.begin(), match.end());
    c.insert(c.end(), tail.begin(), tail.end());
    return c;
  };
  std::vector<Command> out = deleteCommands();
  out.push_back({"qdisc", "del", "dev", kIfb, "root"});
  out.push_back({"qdisc", "add", "dev", dev, "root", "handle", "1:", "fq_codel"});
  out.push_back({"qdisc", "del", "dev", dev, "root"});
  out.push_back({"qdisc", "add", "dev", dev, "handle", "ffff:", "ingress"});
  out.push_back(filter("1", {"flower", "src_ip", kScratch}, {}));
  // police through either classifier, so a kernel without u32 is not taken
  // for one without police.
  out.push_back(filter("2", {"u32", "match", "ip", "src", kScratch}, police));
  out.push_back(filter("3", {"flower", "src_ip", kScratch}, police));
  out.push_back({"qdisc", "del", "dev", dev, "ingress"});
  return out;
}

Probe readProbe(const proc::Output& answer) {
  static const Command argv = {"tc", "-force", "-batch", "-"};
  Probe p;
  p.ifbPresent = true;
  if (answer.ok()) return p;
  if (!answer.started || answer.signaled) throw Error(wholeFailure(argv, answer));
  std::vector<Failure> failed = failures(answer.out);
  if (failed.empty()) throw Error(wholeFailure(argv, answer));
  auto failure = [&](long line) -> const Failure* {
    for (const Failure& f : failed)
      if (f.line == line) return &f;
    return nullptr;
  };
  // Any failure of a scratch line counts as the kind missing: the fallback
  // caps just as well, and the next apply probes again.
  p.kernel.fqCodel = !failure(kFqCodel);
  p.kernel.flower = !failure(kFlower);
  p.kernel.police = !failure(kPoliceByU32) || !failure(kPoliceByFlower);
  // tc names a device it cannot find; any other failure (no root qdisc to
  // delete) means the ifb is there.
  if (const Failure* f = failure(kDropIfbTree))
    p.ifbPresent = f->output.find("Cannot find device") == std::string::npos;
  return p;
}

// An ifb's own queue is 32 packets, which the upload leaves when fq_codel is
// missing: TCP's first burst overflows it and the upload then settles ~20 %
// under its cap. 1000 is the usual length of a wired device.
std::vector<Command> ifbUpCommands() {
  return {{"link", "add", "name", kIfb, "type", "ifb"},
          {"link", "set", "dev", kIfb, "txqueuelen", "1000", "up"}};
}

std::vector<Command> ifbDeleteCommands() {
  return {{"link", "del", "dev", kIfb}};
}

}  // namespace quorix::shaping
