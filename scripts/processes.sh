# shellcheck shell=bash
# What the scripts that start long-lived processes share: a process told
# apart from any later one that is given the same id.

# The start time of a process, in clock ticks since boot; empty once it has
# ended (a zombie too). An id and its start time name one process for good.
start_time() {
    local stat fields
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
    # The fields after the name, which is in brackets and may hold spaces:
    # the state first.
    read -ra fields <<<"${stat##*) }"
    [ "${fields[0]}" = Z ] || echo "${fields[19]}"
}
