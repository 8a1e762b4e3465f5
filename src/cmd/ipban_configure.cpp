/*
 * Defines "ipban configure". It validates the flags, then either deletes a jail's stored overrides
 * (--reset) or merges the given thresholds over the stored row. It then runs fail2ban::sync on the
 * database and applyOverride for the jail. The live thresholds are read back from fail2ban, and
 * those values, not the flags, are audited and printed. Each fail2ban step fails with its own key.
 */
#include <fmt/format.h>

#include "audit/audit.h"
#include "cmd/command.h"
#include "cmd/output.h"
#include "core/uuid.h"
#include "fail2ban/fail2ban.h"
#include "store/store.h"

namespace quorix::cmd {

namespace {

// One threshold flag and its upper bound. kSettings' order matches the SELECT's columns 1 to 3 and
// the UPDATE's placeholders, which saveValues relies on.
struct Setting {
  const char* flag;
  long long limit;
};
constexpr Setting kSettings[] = {{"maxretry", fail2ban::kMaxRetryLimit},
                                 {"findtime", fail2ban::kSecondsLimit},
                                 {"bantime", fail2ban::kSecondsLimit}};

void checkValues(const Args& args) {
  bool any = false;
  // True when at least one threshold flag was given.
  for (const Setting& s : kSettings) any = any || args.given(s.flag);
  if (args.boolean("reset")) {
    if (any)
      throw AppError(code::kValidation, "reset_exclusive",
                     "--reset cannot be combined with the thresholds");
    return;
  }
  if (!any)
    throw AppError(code::kValidation, "no_change",
                   "give at least one of --maxretry, --findtime, --bantime, or --reset");
  for (const Setting& s : kSettings) {
    // The default 0 is read for every flag but checked only when given: an omitted --maxretry
    // passes, --maxretry=0 fails.
    long long v = args.integer(s.flag);
    if (args.given(s.flag) && (v < 1 || v > s.limit))
      throw AppError(code::kValidation, "invalid_value",
                     fmt::format("--{} must be between 1 and {}", s.flag, s.limit));
  }
}

// The given values over the stored ones; an ungiven one stays as stored.
void saveValues(store::Db& db, const std::string& jail, const Args& args) {
  store::Result r = store::queryOrFail(
      db, "SELECT id, maxretry, findtime, bantime FROM ipban_overrides WHERE jail = ?", {jail});
  std::vector<store::Param> values;
  for (size_t i = 0; i < std::size(kSettings); i++) {
    // Given value first, else the stored non-NULL value, else NULL. E.g. --bantime=600 over a row
    // with maxretry 5 and NULL findtime writes 5, NULL, 600.
    if (args.given(kSettings[i].flag))
      values.emplace_back(args.integer(kSettings[i].flag));
    else if (!r.rows.empty() && r.rows[0][i + 1])
      values.emplace_back(store::signedField(r.rows[0][i + 1]));
    else
      values.emplace_back(nullptr);
  }
  try {
    if (r.rows.empty()) {
      // A new id and the jail go in front so the five values match the column order.
      values.insert(values.begin(), {uuidOrFail(), jail});
      db.exec(
          "INSERT INTO ipban_overrides (id, jail, maxretry, findtime, bantime)"
          " VALUES (?, ?, ?, ?, ?)",
          values);
    } else {
      // The stored row's id goes last for the WHERE placeholder.
      values.emplace_back(r.rows[0][0].value_or(""));
      db.exec("UPDATE ipban_overrides SET maxretry = ?, findtime = ?, bantime = ? WHERE id = ?",
              values);
    }
  } catch (const std::exception& e) {
    throw store::dbError("write_failed", e);
  }
}

void run(const Args& args) {
  const std::string& jail = args.str("jail");
  if (jail.empty())
    throw AppError(code::kValidation, "jail_required",
                   "--jail is required (see `ipban thresholds`)");
  fail2ban::jailsFor(jail);
  // Runs before the database opens, so an invalid flag combination never reaches it.
  checkValues(args);
  bool reset = args.boolean("reset");
  store::Db db = store::openDb();
  if (reset) {
    try {
      db.exec("DELETE FROM ipban_overrides WHERE jail = ?", {jail});
    } catch (const std::exception& e) {
      throw store::dbError("delete_failed", e);
    }
  } else {
    saveValues(db, jail, args);
  }
  try {
    fail2ban::sync(db);
  } catch (const std::exception& e) {
    throw AppError(code::kSystem, "sync_failed", e.what());
  }
  try {
    fail2ban::applyOverride(jail);
  } catch (const std::exception& e) {
    throw AppError(code::kSystem, "apply_failed", e.what());
  }
  fail2ban::Thresholds live;
  try {
    // These read-back values, not the flags, are what the audit and the output report.
    live = fail2ban::getThresholds(jail);
  } catch (const std::exception& e) {
    throw AppError(code::kSystem, "thresholds_query_failed", e.what());
  }
  audit::record(db, "ipban.configure", jail,
                fmt::format("maxretry={} findtime={} bantime={} reset={}", live.maxretry,
                            live.findtime, live.bantime, reset));
  printSuccess("ipban", std::vector<Row>{fail2ban::thresholdsRow(jail, live)},
               fmt::format("jail {}: maxretry={} findtime={}s bantime={}s", quote(jail),
                           live.maxretry, live.findtime, live.bantime));
}

}  // namespace

// A default of 0 lies outside every accepted 1..limit range, and saveValues writes only given
// flags, so a default is never stored.
constexpr Flag kFlags[] = {
    {"jail", FlagType::String, "", "jail to configure"},
    {"maxretry", FlagType::Int, "0", "failures before a ban"},
    {"findtime", FlagType::Int, "0", "window in which the failures count, in seconds"},
    {"bantime", FlagType::Int, "0", "length of a ban, in seconds"},
    {"reset", FlagType::Bool, "false", "drop the overrides: back to the installer's defaults"}};

extern constexpr Command kIpbanConfigure{"ipban configure", "Override or reset a jail's thresholds",
                                         kFlags, run};

}  // namespace quorix::cmd
