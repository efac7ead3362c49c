# shellcheck shell=bash
# What the stop check's steps share: the processes of one run, told by a
# variable in their environment that the check gives the run alone
# (QUOLBE_STOP_CHECK), waits, a /tmp and /dev/shm of the run's own, and the
# check's report lines.

# shellcheck disable=SC2034  # read by the scripts that source this
failed=0
# ok|fail DESCRIPTION: a line of the report; a failure is remembered.
ok() { echo "ok: $*"; }
fail() { echo "FAILED: $*"; failed=1; }

stop_check_here=${BASH_SOURCE[0]%/*}
# shellcheck source=scripts/processes.sh
source "$stop_check_here/../../scripts/processes.sh"

# The /proc/PID/environ files of the run tagged TAG, one a line.
run_environs() {
    # grep fails on the files of processes that end meanwhile.
    grep -lzxF "QUOLBE_STOP_CHECK=$1" /proc/[0-9]*/environ 2>/dev/null || true
}

# The processes of the run tagged TAG, one a line: "PID COMMAND LINE".
run_processes() {
    local environ pid
    run_environs "$1" |
        while read -r environ; do
            pid=${environ#/proc/}
            pid=${pid%/environ}
            # The program's name, with no blank, then its arguments.
            { tr '\0' '\n' <"/proc/$pid/cmdline" || true; } 2>/dev/null |
                awk -v pid="$pid" 'NR == 1 { gsub(/ /, "_"); line = pid " " $0; next }
                                   { line = line " " $0 }
                                   END { if (line != "") print substr(line, 1, 150) }'
        done
    # A process that ended meanwhile is no failure.
    return 0
}

# What runs, by program name, on one line: "2 Xvfb 1 ctest ...".
run_names() {
    run_processes "$1" | awk '{ print $2 }' | sed 's|.*[/\\]||' | sort | uniq -c | xargs
}

# run_has TAG TEXT: a process of the run has TEXT, a word of no blank, in
# its command line.
run_has() {
    # Two greps, not a line made for each process: a moment as short as a
    # screenshot test (under a second) is seen on a busy machine too.
    local environs
    capture_lines environs run_environs "$1"
    [ ${#environs[@]} -gt 0 ] && grep -qaF -- "$2" "${environs[@]/%environ/cmdline}" 2>/dev/null
}
# run_runs TAG REGEX: a process of the run is a program whose name matches.
# (grep reads the whole list: with -q it would end the pipe early, and fail it.)
run_runs() { run_processes "$1" | awk '{ print $2 }' | sed 's|.*[/\\]||' | grep -E -- "$2" >/dev/null; }
run_gone() {
    local processes
    capture processes run_processes "$1"
    [ -z "$processes" ]
}

# wait_for SECONDS COMMAND...: until COMMAND holds, checked every tenth of
# a second; false once SECONDS have gone.
wait_for() {
    local tenths=$(($1 * 10))
    shift
    until "$@"; do
        [ $tenths -gt 0 ] || return 1
        sleep 0.1
        tenths=$((tenths - 1))
    done
}

# Seconds since START (an $EPOCHREALTIME), with a tenth.
since() { awk -v start="$1" -v now="$EPOCHREALTIME" 'BEGIN { printf "%.1f", now - start }'; }

# The checkout that the check runs in; under /tmp or /dev/shm, it is bound
# again into the folders that own_tmp mounts there.
stop_check_checkout_of() { cd "$stop_check_here/../.." && pwd; }
stop_check_checkout=""
capture stop_check_checkout stop_check_checkout_of

# A /tmp and a /dev/shm of this mount namespace's own, empty but for the
# folder of X's sockets and the checkout when it is under one of them, so
# that whatever is found there later is the run's.
own_tmp() {
    local shared checkout=""
    for shared in /tmp /dev/shm; do
        if [[ "$stop_check_checkout/" == "$shared"/* ]]; then
            exec {checkout}<"$stop_check_checkout"
        fi
        mount -t tmpfs -o mode=1777 tmpfs "$shared"
        if [ -n "$checkout" ]; then
            mkdir -p "$stop_check_checkout"
            # The path as given: mount would resolve it in the new /tmp.
            mount --no-canonicalize --bind "/proc/self/fd/$checkout" "$stop_check_checkout"
            exec {checkout}<&-
            checkout=""
        fi
    done
    mkdir -m 1777 /tmp/.X11-unix
}

# What is in that /tmp and /dev/shm, one path a line.
tmp_paths() {
    find /tmp /dev/shm -mindepth 1 -path "$stop_check_checkout" -prune -o ! -path /tmp/.X11-unix -print |
        sort
}

# check_tmp_left NAME: the run left nothing in that /tmp and /dev/shm, but
# for the checkout and the folders that lead to it.
check_tmp_left() {
    local left="" path paths
    capture_lines paths tmp_paths || true
    for path in "${paths[@]}"; do
        [[ "$stop_check_checkout/" == "$path"/* ]] && continue
        left+="${left:+ }$path"
    done
    if [ -z "$left" ]; then ok "$1: nothing left in /tmp or /dev/shm"
    else fail "$1: left in /tmp or /dev/shm: $left"; fi
}
