#include "cmd/command.h"
#include "cmd/output.h"

namespace quorix::cmd {

namespace {

// Works both sourced (after compinit) and saved as _quorix in $fpath.
constexpr const char* kScript = R"sh(#compdef quorix
# zsh completion for quorix
_quorix() {
    local -a cands
    cands=(${(f)"$(command quorix __complete "${(@)words[2,CURRENT]}" 2>/dev/null)"})
    compadd -S '' -- ${(M)cands:#*=}
    compadd -- ${cands:#*=}
}
if [[ $funcstack[1] == _quorix ]]; then
    _quorix "$@"
else
    compdef _quorix quorix
fi
)sh";

}  // namespace

extern constexpr Command kCompletionZsh{
    "completion zsh",
    "Print the zsh completion script (source it after compinit, or save it as _quorix in "
    "$fpath)",
    {},
    [](const Args&) { writeAll(1, kScript); }};

}  // namespace quorix::cmd
