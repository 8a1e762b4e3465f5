# Completes the line $1 the way bash does on TAB, with bash-completion
# loaded, and prints COMPREPLY one word a line.
. /usr/share/bash-completion/bash_completion || exit 2
source <(quorix completion bash) || exit 2
COMP_LINE=$1
COMP_POINT=${#COMP_LINE}
read -ra COMP_WORDS <<<"$COMP_LINE"
[[ $COMP_LINE == *" " ]] && COMP_WORDS+=("")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMPREPLY=()
_quorix quorix "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
printf '%s\n' "${COMPREPLY[@]}"
