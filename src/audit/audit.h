#pragma once
// The journal of sensitive actions: one row per settled action, saying who
// ran it, from where, on what.
#include <functional>
#include <string>
#include <string_view>

#include "store/store.h"

namespace quorix::audit {

// Who runs this invocation and from where.
struct Origin {
  std::string actor = "cli";
  std::string clientIp;
};
// Where the rows take their origin from: the program's entry points it at the
// global flags (--actor, --client-ip), so code below the commands needs no
// knowledge of them.
std::function<Origin()>& origin();

// Writes one journal row for a settled sensitive action, with the actor and
// address of this invocation. A failed write only prints a warning.
void record(store::Db& db, std::string_view action, std::string_view target,
            std::string_view detail);
// The same for actions that hold no database handle.
void recordStandalone(std::string_view action, std::string_view target, std::string_view detail);

}  // namespace quorix::audit
