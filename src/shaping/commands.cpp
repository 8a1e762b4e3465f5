#include <fmt/format.h>

#include <algorithm>

#include "shaping/shaping.h"
#include "wireguard/constants.h"

namespace quorix::shaping {

namespace {

// Bytes sent at the cap in a tenth of a second, but never so small that a
// single burst of full-size packets is dropped.
long long burst(int upKbps) {
  return std::max(static_cast<long long>(upKbps) * 125 / 10, 65536LL);
}

enum class Side { Dst, Src };

// The classifier words matching one address on one side, /32 or /128.
Command match(const Kernel& kernel, Side side, const std::string& address, bool v6) {
  const std::string prefix = address + (v6 ? "/128" : "/32");
  if (kernel.flower) return {"flower", side == Side::Dst ? "dst_ip" : "src_ip", prefix};
  return {"u32", "match", v6 ? "ip6" : "ip", side == Side::Dst ? "dst" : "src", prefix};
}

Command cat(Command head, const Command& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// One address family's filter line: `head` up to the classifier, then the
// match, then `tail`.
Command filter(const std::string& dev, const std::string& parent, bool v6, const Command& match,
               const Command& tail) {
  return cat(cat({"filter", "add", "dev", dev, "parent", parent, "protocol", v6 ? "ipv6" : "ip",
                  "prio", v6 ? "2" : "1"},
                 match),
             tail);
}

// An htb class of `rate` for class number `n` on `dev`, its leaf, and the
// filters sending the device's packets to it, matched on `side`.
void shapeOn(std::vector<Command>& out, const std::string& dev, const Kernel& kernel,
             const std::string& n, int kbps, Side side, const Limit& l) {
  const std::string rate = std::to_string(kbps) + "kbit", cls = "1:" + n;
  out.push_back({"class", "add", "dev", dev, "parent", "1:", "classid", cls, "htb", "rate", rate,
                 "ceil", rate});
  if (kernel.fqCodel)
    out.push_back({"qdisc", "add", "dev", dev, "parent", cls, "handle", n + ":", "fq_codel"});
  out.push_back(filter(dev, "1:", false, match(kernel, side, l.address, false), {"classid", cls}));
  if (!l.address6.empty())
    out.push_back(filter(dev, "1:", true, match(kernel, side, l.address6, true), {"classid", cls}));
}

// The device's uploads, matched at wg0's ingress, get `action`.
void atIngress(std::vector<Command>& out, const Kernel& kernel, const Limit& l,
               const Command& action) {
  const std::string dev = wireguard::kInterface;
  out.push_back(filter(dev, "ffff:", false, match(kernel, Side::Src, l.address, false), action));
  if (!l.address6.empty())
    out.push_back(filter(dev, "ffff:", true, match(kernel, Side::Src, l.address6, true), action));
}

}  // namespace

std::vector<Command> deleteCommands() {
  const std::string dev = wireguard::kInterface;
  return {{"qdisc", "del", "dev", dev, "root"}, {"qdisc", "del", "dev", dev, "ingress"}};
}

bool needsIfb(const std::vector<Limit>& limits, const Kernel& kernel) {
  return !kernel.police &&
         std::any_of(limits.begin(), limits.end(), [](const Limit& l) { return l.up > 0; });
}

std::vector<Command> commands(const std::vector<Limit>& limits, const Kernel& kernel) {
  std::vector<Command> out;
  if (limits.empty()) return out;
  const std::string dev = wireguard::kInterface, ifb = kIfb;
  // Default class 0 lets traffic of devices without a cap pass unshaped.
  out.push_back({"qdisc", "add", "dev", dev, "root", "handle", "1:", "htb", "default", "0"});
  out.push_back({"qdisc", "add", "dev", dev, "handle", "ffff:", "ingress"});
  const bool viaIfb = needsIfb(limits, kernel);
  if (viaIfb)
    out.push_back({"qdisc", "add", "dev", ifb, "root", "handle", "1:", "htb", "default", "0"});
  for (size_t i = 0; i < limits.size(); i++) {
    const Limit& l = limits[i];
    // A device without a download cap still uses up its number, so the
    // numbers stay tied to positions in the list.
    const std::string n = fmt::format("{:x}", i + 10);
    if (l.down > 0) shapeOn(out, dev, kernel, n, l.down, Side::Dst, l);
    if (l.up <= 0) continue;
    if (!viaIfb) {
      atIngress(out, kernel, l,
                {"action", "police", "rate", std::to_string(l.up) + "kbit", "burst",
                 std::to_string(burst(l.up)), "conform-exceed", "drop"});
      continue;
    }
    // The class is in place before packets are redirected to it, so none
    // slips through unshaped meanwhile.
    shapeOn(out, ifb, kernel, n, l.up, Side::Src, l);
    atIngress(out, kernel, l, {"action", "mirred", "egress", "redirect", "dev", ifb});
  }
  return out;
}

std::string batchText(const std::vector<Command>& commands) {
  std::string out;
  for (const Command& c : commands) {
    for (size_t i = 0; i < c.size(); i++) {
      if (i) out += ' ';
      out += c[i];
    }
    out += '\n';
  }
  return out;
}

}  // namespace quorix::shaping
