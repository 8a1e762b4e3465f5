/*
 * Adds a public key to the managed SSH keys. It validates the name, normalises the key, takes its
 * fingerprint, inserts the row, then has sshkeys::apply write the keys out. If apply fails the row
 * is deleted again so the list matches the file. Only after that is the addition audited and
 * printed.
 */
#include "audit/audit.h"
#include "cmd/command.h"
#include "cmd/output.h"
#include "core/uuid.h"
#include "sshkeys/sshkeys.h"
#include "store/store.h"

namespace quorix::cmd {

namespace {

void run(const Args& args) {
  const std::string& name = args.str("name");
  if (!sshkeys::validName(name))
    throw AppError(code::kValidation, "invalid_name",
                   "name must be 1-50 characters: letters, digits, dash, underscore");
  std::string key, fingerprint;
  try {
    // Errors from both normalize and fingerprint surface as invalid_key with their own message.
    key = sshkeys::normalize(args.str("key"));
    fingerprint = sshkeys::fingerprint(key);
  } catch (const std::exception& e) {
    throw AppError(code::kValidation, "invalid_key", e.what());
  }
  store::Db db = store::openDb();
  // The id is made before the insert so the cleanup delete below targets exactly this row.
  std::string id = uuidOrFail();
  try {
    db.exec("INSERT INTO ssh_keys (id, name, public_key, fingerprint) VALUES (?, ?, ?, ?)",
            {id, name, key, fingerprint});
  } catch (const std::exception& e) {
    // A clash on name or fingerprint is reported as ssh_key_already_exists.
    throw store::asDuplicate(e, "ssh_key_already_exists",
                             "a key with this name or fingerprint already exists");
  }
  try {
    sshkeys::apply(db);
  } catch (const AppError&) {
    // A listed key that never reached the file would look like working access.
    try {
      // A failing cleanup is ignored so that the apply error is the one rethrown.
      db.exec("DELETE FROM ssh_keys WHERE id = ?", {id});
    } catch (const std::exception&) {
    }
    // The original AppError is rethrown unchanged.
    throw;
  }
  audit::record(db, "sshKey.create", name, fingerprint);
  printSuccess("ssh_key",
               std::vector<Row>{Row{{"id", id}, {"fingerprint", fingerprint}, {"name", name}}},
               "SSH key " + quote(name) + " added (" + fingerprint + ")");
}

}  // namespace

constexpr Flag kFlags[] = {
    {"name", FlagType::String, "", "a name for the key"},
    {"key", FlagType::String, "", "the public key, e.g. \"ssh-ed25519 AAAA\u2026 comment\""}};

extern constexpr Command kSshKeyCreate{"sshKey create", "Add a key to root's authorized keys",
                                       kFlags, run};

}  // namespace quorix::cmd
