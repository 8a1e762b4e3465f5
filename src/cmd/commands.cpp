#include "cmd/commands.h"

namespace quorix::cmd {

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
