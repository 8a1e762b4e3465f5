#include "core/uuid.h"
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

namespace {

// A stored rule's block as the kernel holds it. The ruleset puts a text into
// the IPv6 sets by its ":", so a block parsed into the other family (an old
// "::ffff:a.b.c.d" text) never matches what this program compares it with.
std::optional<net::Prefix> kernelBlock(const std::string& text) {
  auto block = net::parseRule(text);
  if (!block || (text.find(':') != text.npos) != (block->family == net::Family::V6))
    return std::nullopt;
  return block;
}

}  // namespace

bool isAllowListed(store::Db& db, std::string_view ip) {
  auto address = net::parseAddress(ip);
  if (!address) return false;
  for (const auto& row : db.query("SELECT ip FROM firewall_ips WHERE action = 'allow'").rows) {
    auto block = kernelBlock(row[0].value_or(""));
    if (block && net::contains(*block, *address)) return true;
  }
  return false;
}

std::string addIP(store::Db& db, std::string_view ip, std::string_view action,
                  std::string_view note, std::string_view currentIP) {
  if (action != "allow" && action != "deny") throw Refused(Failure::InvalidIPAction);
  auto block = net::parseRule(ip);
  if (!block) throw Refused(Failure::InvalidIPOrCIDR);
  // Compared in the family the packets come in: a mapped block is IPv6 and
  // never matches the IPv4 traffic of the address it maps.
  if (action == "deny") {
    auto current = net::parseAddress(currentIP);
    if (current && net::contains(*block, *current)) throw Refused(Failure::WouldLockOut);
  }
  for (const IPRule& rule : listIPs(db)) {
    auto stored = net::parseRule(rule.ip);
    if (!stored) continue;
    // The unique key only knows texts; an older text of the same block must
    // not get a second rule either.
    if (*stored == *block) throw Refused(Failure::IPAlreadyExists);
    if (rule.action == action && net::overlaps(*stored, *block)) throw Refused(Failure::IPOverlaps);
  }
  std::string id = newUuid();
  try {
    db.exec("INSERT INTO firewall_ips (id, ip, action, note) VALUES (?, ?, ?, ?)",
            {id, net::ruleString(*block), std::string(action),
             note.empty() ? store::Param(nullptr) : store::Param(std::string(note))});
  } catch (const store::DbError& e) {
    if (e.number() == store::kDuplicateEntry) throw Refused(Failure::IPAlreadyExists);
    throw;
  }
  try {
    sync(db);
  } catch (...) {
    try {
      db.exec("DELETE FROM firewall_ips WHERE id = ?", {id});
    } catch (const std::exception&) {
      // The reload's failure is the one to report.
    }
    throw;
  }
  return id;
}

void removeIP(store::Db& db, std::string_view id) {
  if (db.exec("DELETE FROM firewall_ips WHERE id = ?", {std::string(id)}) == 0)
    throw Refused(Failure::IPRuleNotFound);
  sync(db);
}

}  // namespace quorix::firewall
