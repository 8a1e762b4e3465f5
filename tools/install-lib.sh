# shellcheck shell=bash disable=SC2034

# The helpers of tools/install and of the step scripts beside it
# (tools/install-webapp), sourced by each: one way to name a step, count a
# change, fail, and write a file only when its content differs.
# Expects `set -Eeuo pipefail` and the variables step_name, changes and
# wrote.

say() { printf 'install: %s\n' "$*"; }
note() { printf '  %s\n' "$*"; }
changed() {
    changes=$((changes + 1))
    note "$*"
}
# Never called inside $(...) or a pipeline: it must end the script itself.
fail() {
    printf 'install: step %s failed: %s\n' "$step_name" "$*" >&2
    exit 1
}
# A command that fails outside a condition ends the step. In a subshell
# the failure only travels up: the script reports it once, at the top.
on_error() {
    local status=$1 command=$2
    [ "$BASH_SUBSHELL" -eq 0 ] || exit "$status"
    fail "\`$command\` exited with status $status"
}
trap 'on_error $? "$BASH_COMMAND"' ERR
step() {
    step_name=$1
    say "$1"
}

# put PATH MODE COMMAND...: the command's output becomes PATH (through a
# rename, so nobody reads it half written) unless PATH already holds
# exactly that; $wrote tells which.
put() {
    local path=$1 mode=$2 tmp
    shift 2
    wrote=0
    mkdir -p -- "${path%/*}"
    tmp=$(mktemp -- "${path%/*}/.${path##*/}.XXXXXX")
    "$@" >"$tmp"
    if cmp -s -- "$tmp" "$path"; then
        rm -f -- "$tmp"
        return
    fi
    chmod "$mode" -- "$tmp"
    mv -f -- "$tmp" "$path"
    wrote=1
}
