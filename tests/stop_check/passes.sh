#!/bin/bash
# The last step of the stop check, in a mount namespace of its own (run.sh
# starts it through unshare): after every stopped run, a whole run of
# scripts/test.sh in the same copy passes, with no cleaning in between, and
# leaves nothing behind: no process, no Wine prefix, nothing in /tmp or
# /dev/shm.
# Usage: passes.sh COPY FOLDER
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=tests/stop_check/lib.sh
source "$here/lib.sh"
# shellcheck source=scripts/processes.sh
source "$here/../../scripts/processes.sh"
[ $# -eq 2 ] || { echo "usage: passes.sh COPY FOLDER" >&2; exit 2; }
copy=$1 folder=$2
tag="passes-$$-$RANDOM"
win32=$copy/build/win32

own_tmp

status=0
started_at=$EPOCHREALTIME
(cd "$copy" && QUOLBE_STOP_CHECK=$tag exec bash scripts/test.sh) >"$folder/console" 2>&1 &
run=$!
# A check stopped itself stops its run.
# shellcheck disable=SC2317  # run by the signals' traps
stop_run() { kill -TERM "$run" 2>/dev/null; wait "$run"; }
stop_on_signals stop_run
wait "$run" || status=$?
seconds="" last=""
capture seconds since "$started_at"
capture last tail -n 1 "$folder/console"
if [ $status -eq 0 ] && [[ "$last" =~ ^total:\ [0-9]+\ passed,\ 0\ failed$ ]]; then
    ok "passes: the next run passed in $seconds s: $last"
else
    fail "passes: the next run ended with status $status after $seconds s; its summary:"
    sed -n '/^test.sh: summary/,$p' "$folder/console" | sed 's/^/    /'
fi
# Not on a terminal, test.sh says in a plain line each test that ends.
# last_line PRESET: the last such line of the tier.
# shellcheck disable=SC2317  # called through capture
last_line() { grep -E "^test.sh: $1 [0-9]+/[0-9]+ " "$folder/console" | tail -n 1; }
for preset in native native-asan fuzz win32; do
    capture last last_line "$preset"
    if [[ "$last" =~ ^test.sh:\ $preset\ ([0-9]+)/([0-9]+)\  ]] &&
        [ "${BASH_REMATCH[1]}" = "${BASH_REMATCH[2]}" ]; then
        ok "passes: its last line for $preset: $last"
    else
        fail "passes: no line for the last test of $preset; the last was: $last"
    fi
done
if wait_for 10 run_gone "$tag"; then
    ok "passes: nothing of the run left once it had ended"
else
    fail "passes: left running after the run:"
    run_processes "$tag" | sed 's/^/    /'
fi
left=""
capture left ls -d "$win32"/wineprefix* 2>/dev/null || true
if [ -z "$left" ]; then ok "passes: no Wine prefix, session or logs left"; else fail "passes: left: $left"; fi
check_tmp_left "passes"
exit $failed
