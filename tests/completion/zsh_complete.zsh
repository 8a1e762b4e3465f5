# Types the line $1 and TAB into an interactive zsh on a pseudo-terminal,
# with compinit and the script loaded, and prints the words its completion
# offered, one a line. compadd is wrapped to report what it is given.
zmodload zsh/zpty || exit 2
zpty z zsh -f -i
zpty -w z "PS1= PROMPT= RPROMPT= PATH=${(q)PATH}"
zpty -w z 'autoload -Uz compinit && compinit -u -D'
zpty -w z 'source <(quorix completion zsh)'
zpty -w z 'compadd() { local -a __m; builtin compadd -O __m "$@"; print -rn -- ${__m/#/@@} >/dev/tty }'
zpty -w z '__done() { print -n "##DONE##" >/dev/tty }; comppostfuncs=(__done)'
zpty -w z "print ##READY##"
zpty -r z out '*##READY##*'
zpty -r z out '*##READY##*'
zpty -n -w z "$1"$'\t'
zpty -r z out '*##DONE##*'
zpty -d z
out=${out%%\#\#DONE\#\#*}
for w in ${${(s:@@:)out}[2,-1]}; do
  print -r -- ${${w//$'\r'/}// /}
done
