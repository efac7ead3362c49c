#!/bin/bash
# Runs one signing test so that nothing of it outlives it. The test gets a
# run folder of its own (its PKI, its copy of the checkout, its scratch
# files, its TMPDIR) and a folder of its own in /dev/shm, where release.sh
# copies a secret read from a pipe (QUOLBE_SECRET_DIR), and runs in a
# process group of its own, every process of it marked by
# QUOLBE_SIGNING_RUN in its environment.
#   - The test is stopped 30 s before ctest's TIMEOUT, which would kill it
#     with SIGKILL, leaving its keys; and when ctest ends without ending it
#     (SIGTERM to ctest alone), or a signal comes (Ctrl-C, SIGTERM).
#   - However it ends, every process of it is ended and both folders are
#     removed; a signal then ends this script with the signal's status.
#     When ctest has gone, so has the reader of the output: the test, which
#     writes there, dies of SIGPIPE at its next line, at once, and this
#     script's own lines go nowhere, which stops nothing.
#   - A run killed by SIGKILL, which nothing sees, leaves them: the next run
#     of the test removes them first, its processes too.
# After a test that ends by itself, it also checks that the test left no
# process running and no copy of a secret.
# Usage: run_signing_test.sh LIMIT RUN SCRIPT [ARGUMENT...]
#   LIMIT   the test's TIMEOUT, in seconds (QUOLBE_SIGNING_BUDGET, when set,
#           is the time the test may run instead of LIMIT - 30)
#   RUN     the test's run folder, a path that is the test's own
#   SCRIPT  the test, run with bash
set -euo pipefail
name=run_signing_test.sh
[ $# -ge 3 ] || { echo "usage: $name LIMIT RUN SCRIPT [ARGUMENT...]" >&2; exit 2; }
limit=$1 run=$2 script=$3
shift 3
[[ $limit =~ ^[0-9]+$ ]] || { echo "$name: LIMIT $limit is not a number of seconds" >&2; exit 2; }
budget=${QUOLBE_SIGNING_BUDGET:-$((limit > 60 ? limit - 30 : limit / 2))}
mark=$run/.signing-run
secrets=/dev/shm/quolbe-signing-test.$(printf '%s' "$run" | sha256sum | cut -c1-16)
[ -w /dev/shm ] || secrets=$run/secrets
starter=$PPID body="" watcher=""
# shellcheck source=scripts/processes.sh
source "$(dirname "$0")/../../../scripts/processes.sh"

# The processes of this run, from any earlier run of it too, however far
# from this script: their environment names the run folder.
# shellcheck disable=SC2317  # called through capture
run_processes() {
    grep -lzxF -- "QUOLBE_SIGNING_RUN=$run" /proc/[0-9]*/environ 2>/dev/null |
        sed 's|^/proc/\([0-9]*\)/environ$|\1|' || true
}
# shellcheck disable=SC2317  # called through capture
listing() { find "$1" -mindepth 1 -maxdepth 1 -printf '%f ' 2>/dev/null || true; }
# shellcheck disable=SC2317  # called through capture
command_line() { { tr '\0' ' ' <"/proc/$1/cmdline"; } 2>/dev/null | cut -c1-120; }
# shellcheck disable=SC2317  # called through capture
describe() {
    local pid line
    for pid in "$@"; do
        capture line command_line "$pid" || true
        echo "    $pid $line"
    done
}

# What a run killed by SIGKILL left: only a run folder this script marked
# as its own, and the secret folder of that same path.
clear_earlier_run() {
    local left described listed
    capture_lines left run_processes
    if [ ${#left[@]} -gt 0 ]; then
        say "$name: ending what an earlier run of this test left running:"
        capture described describe "${left[@]}" || true
        say "$described"
        kill -KILL "${left[@]}" 2>/dev/null || true
    fi
    if [ -e "$run" ]; then
        [ -f "$mark" ] || {
            echo "$name: $run is there and is no run folder of this script's: not removing it" >&2
            exit 1
        }
        say "$name: removing what an earlier run of this test left in $run"
        rm -rf "$run"
    fi
    if [ -d "$secrets" ] && [ -O "$secrets" ]; then
        capture listed listing "$secrets"
        say "$name: removing what an earlier run of this test left in $secrets: $listed"
        rm -rf "$secrets"
    fi
}

remove_run() {
    rm -rf "$run"
    rm -rf "$secrets"
}

# status_field PID FIELD: the first word of a field of /proc/PID/status
# (State, PPid), nothing once the process has gone.
# shellcheck disable=SC2317  # called through capture
status_field() { awk -v field="$2:" '$1 == field { print $2 }' "/proc/$1/status" 2>/dev/null; }
# A process that runs: not gone, not a zombie that waits to be reaped.
alive() {
    local state
    capture state status_field "$1" State || true
    [ "$state" != Z ] && [ -e "/proc/$1" ]
}

# end_processes: TERM to the test's process group and to the test itself
# (which, just started, may not have its group or its marker yet), then
# KILL to whatever of the run is left after 5 s.
end_processes() {
    local left i running described
    if [ -n "$body" ]; then
        kill -TERM -- "-$body" 2>/dev/null || true
        kill -TERM "$body" 2>/dev/null || true
    fi
    for ((i = 0; i < 50; i++)); do
        capture running run_processes
        [ -n "$running" ] || { [ -n "$body" ] && alive "$body"; } || break
        sleep 0.1
    done
    capture_lines left run_processes
    if [ -n "$body" ] && alive "$body"; then
        kill -KILL -- "-$body" 2>/dev/null || true
        kill -KILL "$body" 2>/dev/null || true
    fi
    if [ ${#left[@]} -gt 0 ]; then
        say "$name: ending what did not end within 5 s:"
        capture described describe "${left[@]}" || true
        say "$described"
        kill -KILL "${left[@]}" 2>/dev/null || true
    fi
    # A process ends a moment after its SIGKILL: none may still write into
    # the folders as they are removed.
    for ((i = 0; i < 20; i++)); do
        capture running run_processes
        [ -n "$running" ] || break
        sleep 0.1
    done
}

# stop_watcher [wait]: ends the watcher, and waits for it when told to (a
# trap waits for no child: while it runs, bash reaps none, and a wait for
# one that has ended could last until another ends).
stop_watcher() {
    [ -n "$watcher" ] || return 0
    kill -TERM "$watcher" 2>/dev/null || true
    [ -z "${1:-}" ] || wait "$watcher" 2>/dev/null || true
    watcher=""
}

# stop SIGNAL WHY: the test is stopped from outside, or has run out of time.
# ctest may be gone, and the pipe it read with it: what is said then goes
# nowhere, and stops nothing (SIGPIPE is ignored, a failed write let be).
# shellcheck disable=SC2317 # run by the traps
stop() {
    trap '' INT TERM HUP USR1 PIPE
    set +e
    # A signal just after the test was started, before body was set.
    [ -n "$body" ] || [ -z "$!" ] || [ "$!" = "$watcher" ] || body=$!
    say "$name: $2: stopping the test"
    stop_watcher
    end_processes
    remove_run
    say "$name: its processes are ended, $run and $secrets removed"
    if [ "$1" = USR1 ]; then
        say "FAILED: the test did not end within $budget s, $((limit - budget)) s before its TIMEOUT of $limit s"
        exit 1
    fi
    trap - "$1"
    kill -"$1" "$$"
}
say() { echo "$@" 2>/dev/null || true; }

# However this script ends otherwise (an error, a signal it does not
# trap), nothing of the test outlives it either.
# shellcheck disable=SC2317 # run by the trap
finish() {
    trap '' INT TERM HUP USR1 PIPE
    stop_watcher
    local running
    capture running run_processes
    if [ -n "$running" ] || { [ -n "$body" ] && [ -z "$body_ended" ]; }; then
        end_processes
    fi
    remove_run
}

# The watcher: ctest gone (this script has another parent), or the budget
# spent.
watch() {
    local started=$SECONDS parent
    while sleep 0.5; do
        capture parent status_field "$$" PPid || true
        if [ "$parent" != "$starter" ]; then
            kill -HUP "$$"
            return
        fi
        if [ $((SECONDS - started)) -ge "$budget" ]; then
            kill -USR1 "$$"
            return
        fi
    done
}

# A write to a pipe without a reader fails, and stops nothing; the test,
# whose SIGPIPE is not ignored, dies of it.
trap : PIPE
body_ended=""
clear_earlier_run
if [ -e "$secrets" ]; then
    echo "$name: $secrets is there and is no secret folder of this script's: not using it" >&2
    exit 1
fi
# From here on both folders are this run's, and go however it ends, even
# before they are whole.
trap finish EXIT
trap 'stop INT "interrupted (SIGINT)"' INT
trap 'stop TERM "terminated (SIGTERM)"' TERM
trap 'stop HUP "its ctest has gone, or its terminal (SIGHUP)"' HUP
trap 'stop USR1 "out of time after $budget s"' USR1
mkdir -p "$run/tmp"
touch "$mark"
mkdir -m 700 "$secrets"
watch &
watcher=$!

# Job control gives the test a process group of its own, where a signal
# from the terminal keeps its default action (a background job of a shell
# without it ignores SIGINT). The marker is in the test's environment
# alone, not in this script's.
set -m
QUOLBE_SIGNING_RUN=$run QUOLBE_SECRET_DIR=$secrets TMPDIR=$run/tmp bash "$script" "$@" &
body=$!
set +m
status=0
wait "$body" || status=$?
body_ended=yes

# What the test left, though it ended by itself. The watcher still runs: a
# test that died of SIGPIPE, its ctest gone, is stopped as it would have
# been had its ctest gone a moment earlier.
remaining="" described="" listed=""
capture remaining run_processes
for ((i = 0; i < 50 && ${#remaining} > 0; i++)); do
    sleep 0.1
    capture remaining run_processes
done
if [ -n "$remaining" ]; then
    say "FAILED: the test left processes running:"
    # shellcheck disable=SC2086 # pids
    capture described describe $remaining || true
    say "$described"
    end_processes
    status=1
else
    say "ok: the test left no process running"
fi
capture listed listing "$secrets"
if [ -n "$listed" ]; then
    say "FAILED: the test left in $secrets: $listed"
    status=1
else
    say "ok: the test left no copy of a secret in $secrets"
fi
stop_watcher wait
remove_run
exit "$status"
