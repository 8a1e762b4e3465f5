/*
 * Removes one access rule by id. It first reads the rule's scope, action and ip so the audit entry
 * can still describe the rule, then deletes the row, reloads the firewall filters from the rules
 * that remain, and records and prints the removal. An empty id, a missing row, a failed lookup and
 * a delete that removed nothing all report rule_not_found.
 */
#include "access/access.h"
#include "audit/audit.h"
#include "cmd/command.h"
#include "cmd/output.h"
#include "network/network.h"
#include "store/store.h"

namespace quorix::cmd {

namespace {

AppError ruleNotFound() {
  return AppError(code::kNotFound, "rule_not_found", "no rule with that id");
}

void remove(const Args& args) {
  const std::string& id = args.str("id");
  if (id.empty()) throw ruleNotFound();
  store::Db db = store::openDb();
  std::string scope, action, ip;
  try {
    auto r = db.query("SELECT scope, action, ip FROM access_rules WHERE id = ?", {id});
    if (r.empty()) throw ruleNotFound();
    scope = r.rows[0][0].value_or("");
    action = r.rows[0][1].value_or("");
    ip = r.rows[0][2].value_or("");
  } catch (const AppError&) {
    throw;
  } catch (const std::exception&) {
    throw ruleNotFound();
  }
  unsigned long long deleted = 0;
  try {
    deleted = db.exec("DELETE FROM access_rules WHERE id = ?", {id});
  } catch (const std::exception& e) {
    throw store::dbError("delete_failed", e);
  }
  // Another removal got there first: it reloads and journals the rule.
  if (deleted == 0) throw ruleNotFound();
  // The reload runs only after a delete that removed a row, so the filters are rebuilt without the
  // rule before the removal is journaled.
  network::applyFilters(db);
  audit::record(db, "access.remove", id, access::detail(scope, action, ip));
  printSuccess("access", std::vector<Row>{Row{{"id", id}}}, "rule removed");
}

}  // namespace

constexpr Flag kFlags[] = {{"id", FlagType::String, "", "rule id (see access list)"}};

extern constexpr Command kAccessRemove{"access remove", "Remove one access rule by id", kFlags,
                                       remove};

}  // namespace quorix::cmd
