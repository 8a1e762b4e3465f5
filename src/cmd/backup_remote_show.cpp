#include "cmd/backup_remote.h"
#include "cmd/command.h"

namespace quorix::cmd {

namespace {

void run(const Args&) {
  std::optional<backupremote::Config> c = loadDestination();
  if (!c) {
    printSuccess("backup_remote", std::vector<Row>{}, "no remote destination configured");
    return;
  }
  // The destination is worth showing even when the key cannot be read.
  std::string publicKey;
  try {
    publicKey = backupremote::publicKey().value_or("");
  } catch (const std::exception&) {
  }
  printSuccess("backup_remote", std::vector<Row>{destinationRow(*c, publicKey)},
               c->user + "@" + c->host + ":" + c->path);
}

}  // namespace

Command backupRemoteShowCommand() {
  return {
      "backup remote show", "Show the destination and the public key to install there", {}, run};
}

}  // namespace quorix::cmd
