#include "firewall/firewall.h"

namespace quorix::firewall {

std::vector<IPRule> listIPs(store::Db& db) {
  // created_at has whole seconds: the id keeps rules added in the same second
  // in one fixed order, so the same table always renders the same file.
  auto result =
      db.query("SELECT id, ip, action, note FROM firewall_ips ORDER BY created_at DESC, id");
  std::vector<IPRule> rules;
  rules.reserve(result.rows.size());
  for (auto& row : result.rows)
    rules.push_back(
        {row[0].value_or(""), row[1].value_or(""), row[2].value_or(""), row[3].value_or("")});
  return rules;
}

}  // namespace quorix::firewall
