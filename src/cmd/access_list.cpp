/*
 * Lists the stored access rules, either all of them or only those of one package or device. Each
 * rule is printed twice: as a structured row and as a tab-separated text line. When either filter
 * flag is set, access::scope resolves the owner, and its scope and id become the WHERE parameters;
 * otherwise the query runs with no parameters.
 */
#include <fmt/format.h>

#include "access/access.h"
#include "cmd/command.h"
#include "cmd/output.h"
#include "store/store.h"

namespace quorix::cmd {

namespace {

void list(const Args& args) {
  const std::string &package = args.str("package"), &device = args.str("device");
  store::Db db = store::openDb();
  std::string where;
  std::vector<store::Param> params;
  // Either flag alone turns the filter on. When both are empty, where and params both stay empty,
  // so the query has no placeholders and no parameters to bind.
  if (!package.empty() || !device.empty()) {
    access::Owner owner = access::scope(db, package, device);
    where = " WHERE r.scope = ? AND r.scope_id = ?";
    params = {owner.scope, owner.id};
  }
  // ENUM columns sort by their declared order: package before device,
  // allow before deny.
  store::Result r = store::queryOrFail(
      db,
      "SELECT r.id, r.action, r.ip, IFNULL(r.note, ''), COALESCE(p.name, d.name, '') AS owner,"
      " r.scope, r.created_at FROM access_rules r"
      " LEFT JOIN packages p ON r.scope = 'package' AND p.id = r.scope_id"
      " LEFT JOIN devices d ON r.scope = 'device' AND d.id = r.scope_id" +
          where + " ORDER BY r.scope, owner, r.action, r.ip",
      params);
  std::vector<Row> rows;
  std::vector<std::string> lines;
  // Columns follow the SELECT order: 0 id, 1 action, 2 ip, 3 note, 4 owner, 5 scope, 6 created_at.
  // A rule whose owner row is gone is kept by the LEFT JOINs and gets an empty owner from the
  // COALESCE.
  for (const auto& row : r.rows) {
    Row item{{"id", row[0].value_or("")},
             {"action", row[1].value_or("")},
             {"ip", row[2].value_or("")},
             {"note", row[3].value_or("")},
             {"owner", row[4].value_or("")},
             {"scope", row[5].value_or("")},
             {"created_at", store::rfc3339Text(row[6].value_or(""))}};
    lines.push_back(fmt::format("{}\t{}\t{}\t{}", row[5].value_or(""), row[4].value_or(""),
                                row[1].value_or(""), row[2].value_or("")));
    rows.push_back(std::move(item));
  }
  printSuccess("access", rows, lines);
}

}  // namespace

constexpr Flag kFlags[] = {{"package", FlagType::String, "", "only this package's rules"},
                           {"device", FlagType::String, "", "only this device's rules"}};

extern constexpr Command kAccessList{
    "access list", "List the access rules of a package or a device (all of them without a filter)",
    kFlags, list};

}  // namespace quorix::cmd
