#include <algorithm>
#include <map>
#include <set>

#include "firewall/firewall.h"

namespace quorix::firewall {

std::vector<net::Prefix> mergePrefixes(std::vector<net::Prefix> blocks) {
  std::sort(blocks.begin(), blocks.end(), [](const net::Prefix& a, const net::Prefix& b) {
    return net::broadestFirst(a, b) < 0;
  });
  // The kept blocks by family and length: a block is covered when cutting it
  // down to one of the kept lengths gives a kept block, which keeps a long
  // deny list from costing a comparison per pair.
  std::map<std::pair<net::Family, int>, std::set<net::Prefix::Bytes>> kept;
  std::vector<net::Prefix> out;
  for (const net::Prefix& block : blocks) {
    bool covered = false;
    for (const auto& [key, networks] : kept) {
      if (key.first != block.family || key.second > block.length) continue;
      if (networks.count(net::truncated(block, key.second).bytes)) {
        covered = true;
        break;
      }
    }
    if (covered) continue;
    kept[{block.family, block.length}].insert(net::truncated(block, block.length).bytes);
    out.push_back(block);
  }
  return out;
}

}  // namespace quorix::firewall
