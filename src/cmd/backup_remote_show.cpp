/*
 * Implements `backup remote show`: loads the saved destination, prints an empty result with a
 * message when there is none, and otherwise shows the destination together with the public key.
 * The text form is user@host:path.
 */
#include "backupremote/backupremote.h"
#include "cmd/command.h"
#include "cmd/output.h"
#include "store/store.h"

namespace quorix::cmd {

namespace {

void run(const Args&) {
  // An empty result is a success, not an error, so callers can tell no destination apart from a
  // failure.
  std::optional<backupremote::Config> c = backupremote::loadForCommand();
  if (!c) {
    printSuccess("backup_remote", std::vector<Row>{}, "no remote destination configured");
    return;
  }
  // The destination is worth showing even when the key cannot be read.
  std::string publicKey;
  try {
    // An absent key and a failed read both give an empty public_key, while the destination fields
    // are still printed.
    publicKey = backupremote::publicKey().value_or("");
  } catch (const std::exception&) {
  }
  printSuccess("backup_remote",
               std::vector<Row>{Row{{"host", c->host},
                                    {"path", c->path},
                                    {"port", c->port},
                                    {"public_key", publicKey},
                                    {"user", c->user}}},
               c->user + "@" + c->host + ":" + c->path);
}

}  // namespace

extern constexpr Command kBackupRemoteShow{
    "backup remote show", "Show the destination and the public key to install there", {}, run};

}  // namespace quorix::cmd
