#include <algorithm>

#include "shaping/shaping.h"

namespace quorix::shaping {

// A device's 0 under a capped package gives the package's cap, like NULL:
// otherwise a customer could lift the package's cap by setting 0. Negative
// values are not stored (the rate command writes NULL for "follow the
// package"); should one appear it counts as unlimited rather than as a speed.

int effective(std::optional<int> own, std::optional<int> package) {
  int d = own.value_or(0), p = package.value_or(0);
  if (p > 0) return d > 0 ? std::min(d, p) : p;
  return std::max(d, 0);
}

std::string effectiveSql(std::string_view own, std::string_view package) {
  std::string d = "(" + std::string(own) + ")", p = "(" + std::string(package) + ")";
  return "(CASE WHEN COALESCE(" + p + ", 0) > 0 THEN (CASE WHEN COALESCE(" + d +
         ", 0) > 0 THEN LEAST(" + d + ", " + p + ") ELSE " + p + " END) ELSE GREATEST(COALESCE(" +
         d + ", 0), 0) END)";
}

}  // namespace quorix::shaping
