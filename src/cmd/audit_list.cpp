/*
 * Implements `audit list`: checks the limit and reads the newest matching journal rows by
 * descending id, filtering both action and actor by prefix. Each row's time is parsed, and a
 * country from the GeoIP lookup is added for its address. The result is printed both as structured
 * items and as tab-separated text lines.
 */
#include <fmt/format.h>

#include "cmd/command.h"
#include "cmd/output.h"
#include "geoip/geoip.h"
#include "store/store.h"

namespace quorix::cmd {

namespace {

void run(const Args& args) {
  long long limit = args.integer("limit");
  // The limit must fall within 1 to 1000, and the default of 200 passes.
  if (limit < 1 || limit > 1000)
    throw AppError(code::kValidation, "invalid_limit", "--limit must be between 1 and 1000");
  store::Db db = store::openDb();
  // store::likePrefix turns each flag into a prefix pattern for LIKE; the empty default is passed
  // through it the same way.
  store::Result r = store::queryOrFail(
      db,
      "SELECT id, at, actor, ip, action, target, detail FROM audit_log"
      " WHERE action LIKE ? AND actor LIKE ? ORDER BY id DESC LIMIT ?",
      {store::likePrefix(args.str("action")), store::likePrefix(args.str("actor-prefix")), limit});

  std::vector<Row> items;
  items.reserve(r.rows.size());
  std::vector<std::string> lines;
  for (const auto& row : r.rows) {
    auto field = [&](size_t i) { return row[i].value_or(""); };
    // An unparsable time stops the whole listing with query_failed rather than showing a partial
    // result.
    auto at = store::DateTime::parse(field(1));
    if (!at)
      throw store::dbError("query_failed", std::runtime_error("unreadable time " + field(1)));
    Row item = {
        {"id", std::stoull(field(0))}, {"at", at->rfc3339()}, {"actor", field(2)}, {"ip", field(3)},
        {"action", field(4)},          {"target", field(5)},  {"detail", field(6)}};
    // geoip::addCountry receives the row and its ip field, so the country is looked up from the
    // stored address.
    geoip::addCountry(item, field(3));
    items.push_back(std::move(item));
    // Text lines hold time, actor, action, target and detail; the ip shows only in the structured
    // items.
    lines.push_back(
        fmt::format("{}\t{}\t{}\t{}\t{}", at->text(), field(2), field(4), field(5), field(6)));
  }
  printSuccess("audit", items, lines);
}

}  // namespace

constexpr Flag kFlags[] = {
    {"limit", FlagType::Int, "200", "number of entries (1-1000)"},
    {"action", FlagType::String, "", "only actions starting with this prefix, e.g. firewall."},
    {"actor-prefix", FlagType::String, "", "only actors starting with this prefix, e.g. admin:"},
};

extern constexpr Command kAuditList{
    "audit list",
    "Show the most recent audit entries, newest first (optionally filtered by action prefix "
    "or actor)",
    kFlags, run};

}  // namespace quorix::cmd
