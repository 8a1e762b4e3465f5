#pragma once
// One declaration per action; each lives in the source file named after it.
#include "cmd/command.h"

namespace quorix::cmd {

Command versionCommand();
Command dbMigrateCommand();
Command auditListCommand();
Command auditPruneCommand();

}  // namespace quorix::cmd
