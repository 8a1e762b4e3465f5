#include "cmd/command.h"
#include "cmd/output.h"

namespace quorix::cmd {

namespace {

// The token being typed is passed even when empty, so that quorix knows
// whether a new word has begun.
constexpr const char* kScript = R"sh(# fish completion for quorix
function __quorix_complete
    set -l done (commandline -opc)
    set -l typing (commandline -ct)
    command quorix __complete $done[2..-1] "$typing" 2>/dev/null
end
complete -c quorix -f -a '(__quorix_complete)'
)sh";

}  // namespace

extern constexpr Command kCompletionFish{
    "completion fish",
    "Print the fish completion script (source it, or save it as "
    "~/.config/fish/completions/quorix.fish)",
    {},
    [](const Args&) { writeAll(1, kScript); }};

}  // namespace quorix::cmd
