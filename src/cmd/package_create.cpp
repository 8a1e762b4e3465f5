/*
 * Implements the "package create" command. It reads the name and the four numbers from flags and
 * validates them before the database is opened. It then checks the packages table for the name and
 * inserts a row under a fresh id. Last, it records an audit entry and prints the new package with
 * its id. The early name check and the insert's failure path both use the one `taken` error, so
 * they report the same conflict key and message.
 */
#include "accounts/accounts.h"
#include "audit/audit.h"
#include "cmd/command.h"
#include "cmd/output.h"
#include "core/uuid.h"
#include "store/store.h"

namespace quorix::cmd {

namespace {

void create(const Args& args) {
  const std::string& name = args.str("name");
  if (!accounts::validName(name))
    throw AppError(code::kValidation, "invalid_name",
                   "name must be 1-50 characters: letters, digits, dash, underscore");
  accounts::PackageNumbers n{args.integer("max-devices"), args.integer("down-kbps"),
                             args.integer("up-kbps"), args.integer("quota-mb")};
  accounts::validPackageNumbers(n.maxDevices, n.down, n.up, n.quotaMb);
  store::Db db = store::openDb();
  // Built once so the pre-check and the insert's error mapping give callers an identical
  // package_already_exists key and text.
  const AppError taken(code::kConflict, "package_already_exists",
                       "a package with this name already exists");
  try {
    if (!db.query("SELECT 1 FROM packages WHERE name = ?", {name}).empty()) throw taken;
  } catch (const AppError&) {
    throw;
  } catch (const std::exception& e) {
    throw store::dbError("query_failed", e);
  }
  std::string id = uuidOrFail();
  try {
    db.exec(
        "INSERT INTO packages (id, name, max_devices, down_kbps, up_kbps, quota_mb)"
        " VALUES (?, ?, ?, ?, ?, ?)",
        {id, name, n.maxDevices, n.down, n.up, n.quotaMb});
  } catch (const std::exception& e) {
    // The insert's exception goes through asDuplicate with taken's key and message, so a duplicate
    // caught here can read the same as the check above.
    throw store::asDuplicate(e, taken.key(), taken.msg());
  }
  audit::record(db, "package.create", name, accounts::packageDetail(n));
  Row row = accounts::packageRow(name, n);
  // packageRow is built only from the name and numbers, so the generated id is added to the row
  // afterwards.
  row["id"] = id;
  printSuccess("package", std::vector<Row>{row}, "package " + quote(name) + " created");
}

}  // namespace

// max-devices defaults to 1; the speeds and quota default to 0, which the help texts define as
// unlimited or no quota.
constexpr Flag kFlags[] = {
    {"name", FlagType::String, "", "package name (letters, digits, dash, underscore)"},
    {"max-devices", FlagType::Int, "1", "devices an account with this package may own"},
    {"down-kbps", FlagType::Int, "0", "download speed per device in kbit/s (0 = unlimited)"},
    {"up-kbps", FlagType::Int, "0", "upload speed per device in kbit/s (0 = unlimited)"},
    {"quota-mb", FlagType::Int, "0",
     "monthly traffic quota per account in MB, all its devices together (0 = none)"}};

extern constexpr Command kPackageCreate{
    "package create",
    "Create a package: how many devices an account may have and its speed (kbit/s, 0 = "
    "unlimited)",
    kFlags, create};

}  // namespace quorix::cmd
