/*
 * Helpers shared by the `backup remote` commands: one loads the saved destination and turns a read
 * failure into config_read_failed, one shapes a destination and public key into an output row, and
 * one opens the database when it can.
 */
#include "cmd/backup_remote.h"

namespace quorix::cmd {

std::optional<backupremote::Config> loadDestination() {
  try {
    return backupremote::load();
  } catch (const std::exception& e) {
    throw AppError(code::kSystem, "config_read_failed", e.what());
  }
}

Row destinationRow(const backupremote::Config& c, const std::string& publicKey) {
  return Row{{"host", c.host},
             {"path", c.path},
             {"port", c.port},
             {"public_key", publicKey},
             {"user", c.user}};
}

// Any failure to open is swallowed and gives nullopt, so callers must check before auditing.
std::optional<store::Db> reachableDb() {
  try {
    return store::open();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace quorix::cmd
