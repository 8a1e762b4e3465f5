/*
 * Deletes one managed SSH key by id. It reads the name and fingerprint first for the audit and
 * output, deletes the row, rewrites the keys with sshkeys::apply, then audits. A failed lookup, a
 * missing row and a row already deleted all report ssh_key_not_found.
 */
#include "audit/audit.h"
#include "cmd/command.h"
#include "cmd/output.h"
#include "sshkeys/sshkeys.h"
#include "store/store.h"

namespace quorix::cmd {

namespace {

void run(const Args& args) {
  const std::string& id = args.str("id");
  store::Db db = store::openDb();
  // Built once and thrown from three places.
  AppError missing(code::kNotFound, "ssh_key_not_found", "no SSH key found with id " + quote(id));
  store::Result r;
  try {
    r = db.query("SELECT name, fingerprint FROM ssh_keys WHERE id = ?", {id});
  } catch (const std::exception&) {
    throw missing;
  }
  if (r.rows.empty()) throw missing;
  // Read before the delete, since the row is gone afterwards.
  std::string name = r.rows[0][0].value_or(""), fingerprint = r.rows[0][1].value_or("");
  unsigned long long deleted = 0;
  try {
    deleted = db.exec("DELETE FROM ssh_keys WHERE id = ?", {id});
  } catch (const std::exception& e) {
    throw store::dbError("delete_failed", e);
  }
  // Two deletes of one key at once: only the one that removed the row
  // reports and journals it.
  if (deleted == 0) throw missing;
  // Runs after the row is gone, so the keys are written out without this one.
  sshkeys::apply(db);
  audit::record(db, "sshKey.delete", name, fingerprint);
  printSuccess("ssh_key", std::vector<Row>{Row{{"name", name}}},
               "SSH key " + quote(name) + " deleted");
}

}  // namespace

constexpr Flag kFlags[] = {{"id", FlagType::String, "", "SSH key id (see `sshKey list`)"}};

extern constexpr Command kSshKeyDelete{"sshKey delete", "Remove a managed key", kFlags, run};

}  // namespace quorix::cmd
