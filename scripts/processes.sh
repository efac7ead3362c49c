# shellcheck shell=bash
# What the scripts that start long-lived processes share: a process told
# apart from any later one that is given the same id, a process group ended
# whole, and an end by the signal that came.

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

# exit_on_signals: SIGINT, SIGTERM and SIGHUP end the script at once, by the
# signal that came (status 128 + its number), after its EXIT trap, so that
# it never carries on past one. bash runs a trap only once the command in
# the foreground has ended, and at once in `wait`: a script that must end
# quickly runs its long commands in the background and waits for them.
exit_on_signals() { stop_on_signals true; }

# stop_on_signals FUNCTION [SIGNAL...]: as exit_on_signals, with FUNCTION
# run first, given the signal's name (INT, TERM or HUP); SIGNAL... are the
# signals that stop the script, INT TERM HUP by default. While FUNCTION
# runs, they are ignored: a second Ctrl-C, or a SIGPIPE from its own
# output, changes nothing.
stop_on_signals() {
    local signal
    stop_function=$1
    shift
    stop_signals=("$@")
    [ $# -gt 0 ] || stop_signals=(INT TERM HUP)
    for signal in "${stop_signals[@]}"; do
        # shellcheck disable=SC2064  # the names are fixed here
        trap "end_by_signal $signal" "$signal"
    done
}

# shellcheck disable=SC2317  # run by the signals' traps
end_by_signal() {
    [ -z "${ending_by_signal:-}" ] || return 0
    ending_by_signal=$1
    trap '' "${stop_signals[@]}"
    "$stop_function" "$1"
    trap - "$1"
    kill -s "$1" $$
}

# process_is PID STARTED: the process PID, started at STARTED, still runs.
process_is() { [ -n "$2" ] && [ "$(start_time "$1")" = "$2" ]; }

# group_is_ours LEADER STARTED: the process group that LEADER, started at
# STARTED, made still is that one. While any process of a group is left its
# id is not given to another process; once the leader has ended, the id is
# free only when the whole group has gone, so a leader of another start
# means another group.
group_is_ours() {
    local now
    now=$(start_time "$1")
    [ -z "$now" ] || [ "$now" = "$2" ]
}

# group_runs PGID: a process of that process group runs. A zombie does not
# count: an init that is slow to reap orphans leaves them in the group for
# seconds, and they hold the group's id though nothing of it runs.
group_runs() {
    kill -0 -- "-$1" 2>/dev/null || return 1
    ps -e -o pgid=,stat= 2>/dev/null |
        awk -v group="$1" '$1 == group && $2 !~ /^Z/ { found = 1 } END { exit !found }'
}

# end_group LEADER STARTED [SECONDS]: ends the process group that LEADER
# (started at STARTED) made: SIGTERM to the whole group, then SIGKILL to
# what is left of it after SECONDS (2 by default). Returns once the group
# has gone.
end_group() {
    local leader=$1 started=$2 tenths=$((${3:-2} * 10))
    group_is_ours "$leader" "$started" || return 0
    kill -TERM -- "-$leader" 2>/dev/null || return 0
    while group_runs "$leader"; do
        if [ "$tenths" -le 0 ]; then
            if group_is_ours "$leader" "$started"; then
                kill -KILL -- "-$leader" 2>/dev/null || true
            fi
            return 0
        fi
        sleep 0.1
        tenths=$((tenths - 1))
    done
}
