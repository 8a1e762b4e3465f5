#pragma once
// What the `backup remote` commands share.
#include <optional>

#include "backupremote/backupremote.h"
#include "cmd/output.h"
#include "store/store.h"

namespace quorix::cmd {

// The stored destination, or nothing; a read failure is "config_read_failed".
std::optional<backupremote::Config> loadDestination();

// The destination as the commands show it.
Row destinationRow(const backupremote::Config& c, const std::string& publicKey);

// The database when it can be reached. These commands work on files only:
// their audit rows and notices are dropped, silently, when it cannot.
std::optional<store::Db> reachableDb();

}  // namespace quorix::cmd
