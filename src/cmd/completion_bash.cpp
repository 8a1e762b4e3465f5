#include "cmd/command.h"
#include "cmd/output.h"

namespace quorix::cmd {

namespace {

// Asks quorix itself for the candidates, so the script never goes stale.
// "=" is kept inside the word being typed, and "--name=" is not followed by a
// space: its value comes right after it.
constexpr const char* kScript = R"sh(# bash completion for quorix
_quorix() {
    local cur words cword
    if declare -F _get_comp_words_by_ref >/dev/null; then
        _get_comp_words_by_ref -n =: cur words cword
    else
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
    fi
    local IFS=$'\n'
    COMPREPLY=($(command quorix __complete "${words[@]:1:cword}" 2>/dev/null))
    if [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]]; then
        compopt -o nospace 2>/dev/null
    fi
}
complete -F _quorix quorix
)sh";

}  // namespace

extern constexpr Command kCompletionBash{
    "completion bash",
    "Print the bash completion script (source it, or save it as "
    "/usr/share/bash-completion/completions/quorix)",
    {},
    [](const Args&) { writeAll(1, kScript); }};

}  // namespace quorix::cmd
