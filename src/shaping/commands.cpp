#include <fmt/format.h>

#include "shaping/shaping.h"
#include "wireguard/constants.h"

namespace quorix::shaping {

namespace {

// Bytes sent at the cap in a tenth of a second, but never so small that a
// single burst of full-size packets is dropped.
long long burst(int upKbps) {
  return std::max(static_cast<long long>(upKbps) * 125 / 10, 65536LL);
}

}  // namespace

std::vector<Command> deleteCommands() {
  const std::string dev = wireguard::kInterface;
  return {{"qdisc", "del", "dev", dev, "root"}, {"qdisc", "del", "dev", dev, "ingress"}};
}

std::vector<Command> commands(const std::vector<Limit>& limits) {
  std::vector<Command> out;
  if (limits.empty()) return out;
  const std::string dev = wireguard::kInterface;
  // Default class 0 lets traffic of devices without a download cap pass
  // unshaped.
  out.push_back({"qdisc", "add", "dev", dev, "root", "handle", "1:", "htb", "default", "0"});
  out.push_back({"qdisc", "add", "dev", dev, "handle", "ffff:", "ingress"});
  for (size_t i = 0; i < limits.size(); i++) {
    const Limit& l = limits[i];
    // A device without a download cap still uses up its number, so the
    // numbers stay tied to positions in the list.
    const std::string n = fmt::format("{:x}", i + 10), cls = "1:" + n;
    if (l.down > 0) {
      const std::string rate = std::to_string(l.down) + "kbit";
      out.push_back({"class", "add", "dev", dev, "parent", "1:", "classid", cls, "htb", "rate",
                     rate, "ceil", rate});
      out.push_back({"qdisc", "add", "dev", dev, "parent", cls, "handle", n + ":", "fq_codel"});
      out.push_back({"filter", "add", "dev", dev, "parent", "1:", "protocol", "ip", "prio", "1",
                     "flower", "dst_ip", l.address + "/32", "classid", cls});
      if (!l.address6.empty())
        out.push_back({"filter", "add", "dev", dev, "parent", "1:", "protocol", "ipv6", "prio", "2",
                       "flower", "dst_ip", l.address6 + "/128", "classid", cls});
    }
    if (l.up > 0) {
      const std::string rate = std::to_string(l.up) + "kbit", b = std::to_string(burst(l.up));
      out.push_back({"filter", "add",  "dev", dev,      "parent", "ffff:",           "protocol",
                     "ip",     "prio", "1",   "flower", "src_ip", l.address + "/32", "action",
                     "police", "rate", rate,  "burst",  b,        "conform-exceed",  "drop"});
      if (!l.address6.empty())
        out.push_back({"filter",
                       "add",
                       "dev",
                       dev,
                       "parent",
                       "ffff:",
                       "protocol",
                       "ipv6",
                       "prio",
                       "2",
                       "flower",
                       "src_ip",
                       l.address6 + "/128",
                       "action",
                       "police",
                       "rate",
                       rate,
                       "burst",
                       b,
                       "conform-exceed",
                       "drop"});
    }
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
