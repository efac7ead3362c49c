#!/bin/bash
# One case of the stop check, in a mount namespace of its own (run.sh starts
# it through unshare): a /tmp and a /dev/shm of its own hold only what this
# run leaves there. The run starts on a terminal of its own (script(1)), as
# a person starts it; at the moment the case names, it gets the signal:
#   ctrl-c  the terminal's Ctrl-C: SIGINT to its foreground process group
#   term    SIGTERM to the command alone, as CI or kill(1) sends it
#   kill    SIGKILL to the command alone, which nothing can catch
# Then it reports how long the run's processes took to end and what the run
# left: processes, Wine prefixes, files in /tmp and /dev/shm, the signing
# tests' secrets, and whether the logs of a Wine test it stopped were kept
# and named on the console.
# Usage: case.sh COPY FOLDER NAME COMMAND MOMENT SIGNAL
#   COPY     the checkout it runs in
#   FOLDER   the case's own folder (the console's record goes there)
#   COMMAND  test.sh (bash scripts/test.sh) or ctest (ctest --preset win32)
#   MOMENT   building, native_tests, fuzzing, e2e, screen or signing
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=tests/stop_check/lib.sh
source "$here/lib.sh"
# shellcheck source=scripts/processes.sh
source "$here/../../scripts/processes.sh"
[ $# -eq 6 ] || { echo "usage: case.sh COPY FOLDER NAME COMMAND MOMENT SIGNAL" >&2; exit 2; }
copy=$1 folder=$2 case=$3 command=$4 moment=$5 signal=$6
grace=10       # seconds for the whole run to end after Ctrl-C or SIGTERM
after_kill=180 # seconds for what a killed ctest started to end by itself
tag="$case-$$-$RANDOM"
win32=$copy/build/win32

own_tmp

# shellcheck disable=SC2317  # called through wait_for
started() { grep -qE "^ +Start +[0-9]+: $1"$'\r?$' "$tests_log" 2>/dev/null; }
# at_moment MOMENT: the run is there.
# shellcheck disable=SC2317  # called through wait_for
at_moment() {
    case "$1" in
        building) grep -qE '^\[ *[0-9]+%\]' "$win32/build-output.log" 2>/dev/null &&
                      run_has "$tag" cc1plus ;;
        native_tests) grep -qE '^ +Start +[0-9]+:' "$copy/build/native-asan/ctest-output.log" \
                          2>/dev/null ;;
        fuzzing) grep -qE '^ +Start +[0-9]+:' "$copy/build/fuzz/ctest-output.log" 2>/dev/null &&
                     run_runs "$tag" '_fuzzer$' ;;
        e2e) started 'e2e_tests(_win64)?' && run_has "$tag" QuolbeChannel.exe ;;
        screen) started 'screenshot(_win64)?' && run_has "$tag" scripts/screenshot.sh ;;
        signing) started 'release_signing_inputs.*' && run_has "$tag" tsa_server.py ;;
        *) echo "case.sh: no moment $1" >&2; exit 2 ;;
    esac
}

# The ids of the run's processes, one a line.
# shellcheck disable=SC2317  # called through capture
run_pids() { run_processes "$1" | cut -d' ' -f1; }
# No process of the run runs in one of its Wine prefixes.
# shellcheck disable=SC2317  # called through wait_for
wine_gone() {
    local pid pids
    capture_lines pids run_pids "$tag" || true
    for pid in "${pids[@]}"; do
        grep -qzE "^WINEPREFIX=$win32/wineprefix" "/proc/$pid/environ" 2>/dev/null && return 1
    done
    return 0
}

# The command, and where it says which tests have started.
case "$command" in
    test.sh) line="bash scripts/test.sh" tests_log=$win32/ctest-output.log ;;
    ctest) line="ctest --preset win32" tests_log=$folder/console ;;
    *) echo "case.sh: no command $command" >&2; exit 2 ;;
esac
if [ "$command" = ctest ]; then
    # ctest runs the tier as built; the build's leftovers in /tmp (see
    # scripts/test/tier.sh) are not the run's.
    mkdir -p "$folder/tmp"
    (cd "$copy" && export TMPDIR=$folder/tmp && bash scripts/fetch-osslsigncode-2.5.sh >/dev/null &&
        cmake --preset win32 >/dev/null && cmake --build --preset win32 >/dev/null)
    rm -rf "$folder/tmp"
fi
rm -f "$copy"/build/*/ctest-output.log
mkfifo "$folder/keys"
exec {keys}<>"$folder/keys"
# As a person's terminal starts it: with SIGINT and SIGQUIT at their
# defaults. A check started in the background of a script, or under nohup,
# ignores them, and a shell cannot trap what it was started ignoring.
# The command's status goes to a file: on a busy machine process ids come
# round again within a case, and bash forgets the status of a job whose id
# a later child of its own has taken.
rm -f "$folder/status"
(cd "$copy" && status=0 &&
    env --default-signal=INT,QUIT script -qfec "echo \$\$ >$folder/pid; exec env QUOLBE_STOP_CHECK=$tag $line" \
        "$folder/console" <"$folder/keys" >/dev/null 2>&1 || status=$?
    echo "$status" >"$folder/status") &
terminal=$!
# A check that is stopped, or fails, stops its run: no run outlives its case.
# shellcheck disable=SC2317  # run by the traps
stop_run() {
    local pid
    run_gone "$tag" && return
    capture pid cat "$folder/pid" 2>/dev/null || true
    kill -TERM "$pid" 2>/dev/null || true
    wait_for "$grace" run_gone "$tag" || true
}
trap stop_run EXIT
stop_on_signals stop_run

echo "$case: $line, until $moment"
if ! wait_for 600 at_moment "$moment"; then
    fail "$case: the run never came to its moment ($moment); the end of its console:"
    tail -n 20 "$folder/console" | sed 's/^/    /'
    capture pid cat "$folder/pid" || true
    kill -KILL "$pid" 2>/dev/null || true
    exit 1
fi
running="" pid=""
capture running run_names "$tag"
started_at=$EPOCHREALTIME
case "$signal" in
    ctrl-c) printf '\003' >&"$keys"; what="Ctrl-C" ;;
    term) capture pid cat "$folder/pid" || true; kill -TERM "$pid"; what="SIGTERM" ;;
    kill) capture pid cat "$folder/pid" || true; kill -KILL "$pid"; what="SIGKILL" ;;
esac
echo "$case: $what to $command during $moment; running: $running"
# shellcheck disable=SC2317  # called through capture
last_status_line() { tr '\r' '\n' <"$folder/console" | grep -aoE 'test\.sh: [0-9]+ s: .*' | tail -n 1; }
if [ "$command" = test.sh ]; then
    # What a person saw on the terminal then: the last status line.
    shown=""
    capture shown last_status_line || true
    echo "$case: the terminal showed: $shown"
fi

if [ "$signal" = kill ] && [ "$command" = ctest ]; then
    # What ctest started goes on without it, but for the Wine tests, which
    # the prefixes' watchdogs end.
    seconds="" names=""
    if wait_for "$grace" wine_gone; then
        capture seconds since "$started_at" || true
        ok "$case: no Wine process of the run left $seconds s after SIGKILL"
    else
        fail "$case: Wine processes left $grace s after SIGKILL:"
        run_processes "$tag" | sed 's/^/    /'
    fi
    if wait_for "$after_kill" run_gone "$tag"; then
        capture seconds since "$started_at" || true
        ok "$case: what else the killed ctest had started ended by itself after" \
            "$seconds s"
    else
        capture names run_names "$tag" || true
        fail "$case: still running $after_kill s after SIGKILL: $names"
    fi
elif wait_for "$grace" run_gone "$tag"; then
    seconds=""
    capture seconds since "$started_at" || true
    ok "$case: nothing of the run left $seconds s after $what"
else
    fail "$case: left running $grace s after $what:"
    run_processes "$tag" | sed 's/^/    /'
    wait_for 60 run_gone "$tag" || true
fi
wait "$terminal" 2>/dev/null || true
# shellcheck disable=SC2317  # called through capture
run_status() { cat "$folder/status" 2>/dev/null || echo "unknown (no status written)"; }
status=""
capture status run_status
case "$signal" in
    ctrl-c) expected=130 ;;
    term) expected=143 ;;
    kill) expected=137 ;;
esac
if [ "$status" = "$expected" ]; then
    ok "$case: $command ended with status $status"
else
    fail "$case: $command ended with status $status, not $expected"
fi

left=""
capture left ls -d "$win32"/wineprefix "$win32"/wineprefix64 "$win32"/wineprefix*-session 2>/dev/null || true
if [ -z "$left" ]; then ok "$case: no Wine prefix or session left"; else fail "$case: left: $left"; fi
check_tmp_left "$case"
# The first 8 keys, passwords, PINs and tokens that the signing tests left.
# shellcheck disable=SC2317  # called through capture
signing_secrets() {
    cd "$win32/tests/release" 2>/dev/null &&
        find . \( -name '*.key' -o -name '*.p12' -o -name password -o -name pin -o -name token \) |
        sort | head -n 8 | paste -sd' '
}
capture left signing_secrets
if [ -z "$left" ]; then ok "$case: no key, password, PIN or token of the signing tests left"
else fail "$case: the signing tests left (first 8): $left"; fi

# A Wine test that the signal stopped keeps its prefix's logs, named on the
# console of test.sh.
kept="" commands="" named=""
capture kept ls "$win32"/wineprefix*-logs/unfinished/* 2>/dev/null || true
# The commands of the tests whose logs were kept, without their folders.
# shellcheck disable=SC2317  # called through capture
kept_commands() { grep -h '^command:' "$@" | sed -E 's|[^ ]*/||g' | paste -sd, -; }
# The folders of kept logs that the console names.
# shellcheck disable=SC2317  # called through capture
named_logs() { grep -ohE 'kept in build/win32/[^ ]*' "$folder/console" | sort -u | paste -sd' '; }
case "$moment" in
    e2e|screen)
        if [ -n "$kept" ]; then
            # shellcheck disable=SC2086  # one path a word
            capture commands kept_commands $kept || true
            ok "$case: kept as unfinished: $commands"
        else
            fail "$case: no logs kept of the Wine test that was stopped"
        fi
        # test.sh says so unless it was killed outright.
        if [ "$command" = test.sh ] && [ "$signal" != kill ]; then
            if grep -qE 'the logs of its prefix are kept in build/win32/wineprefix(64)?-logs/' \
                "$folder/console"; then
                capture named named_logs || true
                ok "$case: the console names them: $named"
            else
                fail "$case: the console does not name the kept logs"
            fi
        fi
        ;;
esac
exit $failed
