#include "core/strings.h"
#include "shaping/shaping.h"
#include "wireguard/wireguard.h"

namespace quorix::shaping {

namespace {

// The query computes both speeds with COALESCE, so they are never NULL.
int speed(const std::optional<std::string>& v) {
  return static_cast<int>(parseInt(v.value_or("0")).value_or(0));
}

// As the device and package commands accept them.
bool withinBounds(const std::optional<std::string>& v) {
  auto n = parseInt(v.value_or("0"));
  return n && *n >= 0 && *n <= kMaxKbps;
}

}  // namespace

std::vector<Limit> limits(store::Db& db, std::vector<skipped::Row>* left) {
  // The derived table lets the filter and the order use the computed speeds
  // without repeating the rule.
  auto r = db.query(
      "SELECT address, address6, down, up, id FROM ("
      "SELECT d.id, d.address, COALESCE(d.address6, '') AS address6, " +
      effectiveSql("d.down_kbps", "p.down_kbps") + " AS down, " +
      effectiveSql("d.up_kbps", "p.up_kbps") +
      " AS up"
      " FROM devices d LEFT JOIN accounts a ON a.id = d.account_id"
      " LEFT JOIN packages p ON p.id = a.package_id"
      " WHERE d.state = 'enable') AS capped"
      " WHERE down >= 1 OR up >= 1"
      " ORDER BY INET_ATON(address), address");
  std::vector<Limit> out;
  out.reserve(r.rows.size());
  for (const auto& row : r.rows) {
    Limit limit{row[0].value_or(""), row[1].value_or(""), speed(row[2]), speed(row[3])};
    // The addresses and speeds become words of tc's batch, run as root.
    std::string why = wireguard::tunnelAddressProblem(limit.address, limit.address6);
    if (why.empty() && !(withinBounds(row[2]) && withinBounds(row[3]))) why = "speed out of bounds";
    if (why.empty())
      out.push_back(std::move(limit));
    else if (left)
      left->push_back({"devices", row[4].value_or(""), why});
  }
  return out;
}

}  // namespace quorix::shaping
