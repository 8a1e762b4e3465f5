#pragma once
#include <string>
#include <string_view>

#include "store/store.h"

namespace quorix::cmd {

// Control characters become spaces and invalid UTF-8 becomes U+FFFD; then the
// text is cut to at most n bytes, never inside a character.
std::string clip(std::string_view s, size_t n);

// Writes one journal row for a settled sensitive action, with the actor and
// address of this invocation. A failed write only prints a warning.
void audit(store::Db& db, std::string_view action, std::string_view target,
           std::string_view detail);
// The same for actions that hold no database handle.
void auditStandalone(std::string_view action, std::string_view target, std::string_view detail);

}  // namespace quorix::cmd
