#include "accounts/accounts.h"
#include "audit/audit.h"
#include "cmd/command.h"
#include "cmd/output.h"
#include "network/network.h"
#include "store/store.h"

namespace quorix::cmd {

namespace {

// All or nothing: a device left without its account, or rules left without
// their device, would be filtered and shaped for no one.
void deleteAccountRows(store::Db& db, const std::string& username) {
  std::optional<store::Transaction> tx;
  try {
    tx.emplace(db);
  } catch (const std::exception& e) {
    throw store::dbError("delete_failed", e);
  }
  // The row lock holds off a device being created for the account meanwhile
  // (its insert must read the account), so no device escapes the delete.
  std::string id;
  try {
    auto r = db.query("SELECT id FROM accounts WHERE username = ? FOR UPDATE", {username});
    if (r.empty() || !r.rows[0][0]) throw accounts::notFound();
    id = *r.rows[0][0];
  } catch (const AppError&) {
    throw;
  } catch (const std::exception&) {
    throw accounts::notFound();
  }
  try {
    db.exec(
        "DELETE FROM access_rules WHERE scope = 'device'"
        " AND scope_id IN (SELECT id FROM devices WHERE account_id = ?)",
        {id});
    db.exec("DELETE FROM devices WHERE account_id = ?", {id});
    db.exec("DELETE FROM accounts WHERE id = ?", {id});
    tx->commit();
  } catch (const std::exception& e) {
    throw store::dbError("delete_failed", e);
  }
}

void remove(const Args& args) {
  const std::string& username = args.str("username");
  store::Db db = store::openDb();
  deleteAccountRows(db, username);
  network::apply(db);
  audit::record(db, "account.delete", username, "");
  printSuccess("account", std::vector<Row>{Row{{"username", username}}},
               "account " + quote(username) + " deleted");
}

}  // namespace

constexpr Flag kFlags[] = {{"username", FlagType::String, "", "account username"}};

extern constexpr Command kAccountDelete{
    "account delete", "Delete an account and revoke every device it owns", kFlags, remove};

}  // namespace quorix::cmd
