/*
 * Implements `backup remote configure`: checks the host, port, user and path and refuses this
 * server itself as a target. It then makes sure an SSH key exists, saves the destination and
 * prints its public key. Each stage maps its failure to its own error key. The audit row is
 * written only if the database can be opened.
 */
#include "audit/audit.h"
#include "backupremote/backupremote.h"
#include "cmd/command.h"
#include "cmd/output.h"
#include "core/net/host.h"
#include "store/store.h"

namespace quorix::cmd {

namespace {

void run(const Args& args) {
  backupremote::Config c{args.str("host"), args.str("port"), args.str("user"), args.str("path")};
  try {
    // Validation and the self-target check both come before any key or file is written, so a
    // refused destination changes nothing.
    backupremote::validate(c);
    backupremote::refuseThisServer(c.host);
  } catch (const backupremote::InvalidConfig& e) {
    throw AppError(code::kValidation, "invalid_remote", e.what());
  } catch (const net::Unresolved& e) {
    // A name nobody can resolve now is most likely mistyped; a copy to it
    // would only fail every night.
    throw AppError(code::kValidation, "invalid_remote", e.what());
  }
  std::string publicKey;
  try {
    // The key is created or reused before the configuration is saved. A key failure therefore
    // leaves the old destination in place.
    publicKey = backupremote::ensureKey();
  } catch (const std::exception& e) {
    throw AppError(code::kSystem, "key_failed", e.what());
  }
  try {
    // If the save fails, a key already made by ensureKey stays, but no destination points to it.
    backupremote::save(c);
  } catch (const std::exception& e) {
    throw AppError(code::kSystem, "config_write_failed", e.what());
  }
  // When the database cannot be opened the audit row is skipped without any message, and the
  // command still succeeds.
  if (auto db = store::tryOpen())
    audit::record(*db, "backup.remoteConfigure", c.host, c.user + "@" + c.host + ":" + c.path);
  // The text form is two lines, the instruction and then the public key on its own line, so the
  // key can be copied.
  printSuccess("backup_remote",
               std::vector<Row>{Row{{"host", c.host},
                                    {"path", c.path},
                                    {"port", c.port},
                                    {"public_key", publicKey},
                                    {"user", c.user}}},
               std::vector<std::string>{
                   "destination saved — add this public key to its authorized_keys:", publicKey});
}

}  // namespace

constexpr Flag kFlags[] = {{"host", FlagType::String, "", "the other machine"},
                           {"port", FlagType::String, "22", "its SSH port"},
                           {"user", FlagType::String, "", "the account to log in as there"},
                           {"path", FlagType::String, "", "the absolute folder to copy into"}};

extern constexpr Command kBackupRemoteConfigure{
    "backup remote configure",
    "Set the destination; prints the public key to install in that machine's "
    "authorized_keys",
    kFlags, run};

}  // namespace quorix::cmd
