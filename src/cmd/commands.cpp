#include "cmd/command.h"

namespace quorix::cmd {

// Each action lives in the source file named after it.
Command versionCommand();
Command dbMigrateCommand();
Command auditListCommand();
Command auditPruneCommand();

const std::vector<Group>& allGroups() {
  static const std::vector<Group> groups = {
      {"audit", "Journal of sensitive actions"},
      {"db", "Manage quorix's own database"},
  };
  return groups;
}

const std::vector<Command>& allCommands() {
  static const std::vector<Command> commands = {
      auditListCommand(),
      auditPruneCommand(),
      dbMigrateCommand(),
      versionCommand(),
  };
  return commands;
}

}  // namespace quorix::cmd
