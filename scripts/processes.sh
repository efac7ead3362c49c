# shellcheck shell=bash
# What the scripts that start long-lived processes share: a process told
# apart from any later one that is given the same id, a process group ended
# whole, and an end by the signal that came.

# capture NAME COMMAND [ARGUMENT...]: NAME is set to what COMMAND prints,
# without its trailing newlines, and the status is COMMAND's: what
# NAME=$(COMMAND ...) does. A script that traps signals captures so, and
# never with $(...) or <(...): bash 5.2 parses the text of those as it runs
# them, and a trap that comes meanwhile fails ("trap: unexpected EOF while
# looking for matching `)'"), so that the signal is lost and set -e ends
# the script with status 2, its stop undone. Backquotes are parsed by the
# subshell, which runs no trap of ours.
capture() {
    local capture_name=$1 capture_text capture_status=0
    shift
    # shellcheck disable=SC2006  # backquotes on purpose: see above
    capture_text=`"$@"` || capture_status=$?
    printf -v "$capture_name" '%s' "$capture_text"
    return "$capture_status"
}

# capture_lines NAME COMMAND [ARGUMENT...]: the array NAME holds the lines
# that COMMAND prints (none when it prints nothing), in place of
# mapfile -t NAME < <(COMMAND ...); the status is COMMAND's.
capture_lines() {
    local capture_lines_name=$1 capture_lines_text capture_lines_status=0
    shift
    capture capture_lines_text "$@" || capture_lines_status=$?
    if [ -n "$capture_lines_text" ]; then
        mapfile -t "$capture_lines_name" <<<"$capture_lines_text"
    else
        mapfile -t "$capture_lines_name" </dev/null
    fi
    return "$capture_lines_status"
}

# The fields of /proc/PID/stat after the process's name, which is in
# brackets and may hold spaces, in the array stat_fields: the state first,
# then the parent, the process group, ... Fails once the process has gone.
read_stat() {
    local stat=""
    read -r -d '' stat 2>/dev/null <"/proc/$1/stat" || [ -n "$stat" ] || return 1
    read -ra stat_fields <<<"${stat##*) }"
}

# start_time PID NAME: NAME is set to the start time of the process, in
# clock ticks since boot; to nothing once it has ended (a zombie too). An id
# and its start time name one process for good.
start_time() {
    local stat_fields
    printf -v "$2" '%s' ""
    read_stat "$1" || return 0
    [ "${stat_fields[0]}" = Z ] || printf -v "$2" '%s' "${stat_fields[19]}"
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
process_is() {
    local now
    start_time "$1" now
    [ -n "$2" ] && [ "$now" = "$2" ]
}

# group_is_ours LEADER STARTED: the process group that LEADER, started at
# STARTED, made still is that one. While any process of a group is left its
# id is not given to another process; once the leader has ended, the id is
# free only when the whole group has gone, so a leader of another start
# means another group.
group_is_ours() {
    local now
    start_time "$1" now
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
