#!/bin/bash
# Shows that nothing the Wine tests start outlives their run, however it
# ends. A small ctest project of this script's own, in a prefix and on a
# display of its own, runs the prefix's fixture (wine_prefix.sh) and one test
# that starts the utility from the e2e test program and then waits. The run
# is ended in each of three ways:
#   interrupt  SIGINT to ctest's process group, as Ctrl-C sends it;
#   terminate  SIGTERM to ctest alone;
#   timeout    the test hits its TIMEOUT, and ctest goes on to the cleanup;
# and then every process that still has the prefix in its environment is
# listed: the keeper, Wine's server and system processes, the utility, the
# X server, the watchdog. The check fails when any is left after a grace of
# a few seconds, or when ctest waited past the test's TIMEOUT.
# Usage: tests/wine/leftovers_check.sh [BUILD_DIR]   (build/win32 by default,
#        built with the win32 preset)
set -euo pipefail
name=leftovers_check.sh
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../../build/win32}" 2>/dev/null && pwd)" || {
    echo "$name: no build folder ${1:-build/win32}: build the win32 preset first" >&2
    exit 2
}
[ $# -le 1 ] || { echo "usage: $name [BUILD_DIR]" >&2; exit 2; }
driver="$build/tests/wine/e2e/e2e_tests.exe"
keeper="$build/tests/prefix_keeper.exe"
utility="$build/shipped/QuolbeChannel.exe"
for file in "$driver" "$keeper" "$utility"; do
    [ -f "$file" ] || { echo "$name: $file is missing: build the win32 preset first" >&2; exit 1; }
done
grace=20     # seconds for what is left to end after the run has
timeout=30   # the held test's TIMEOUT, in seconds, when it is to be hit
scratch=$(mktemp -d /tmp/leftovers_check.XXXXXX)
prefix="$scratch/prefix"

# Whatever a failed check left is ended here: only this script's own prefix
# and display.
cleanup() {
    WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true
    bash "$here/../../scripts/xvfb_display.sh" end "$prefix-session" 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT

# The ctest project: the fixture and the held test, in the 32-bit prefix.
write_project() {
    local project="$1" limit="$2" windows_path="Z:${utility//\//\\\\}"
    mkdir -p "$project"
    local environment="WINEPREFIX=$prefix;WINEARCH=win32;WINEDEBUG=-all"
    environment+=";WINEDLLOVERRIDES=mscoree,mshtml=;QUOLBE_THROWAWAY_REGISTRY=1"
    environment+=";QUOLBE_WINE_ARCH=win32;QUOLBE_EXE=$windows_path"
    cat >"$project/CTestTestfile.cmake" <<EOF
add_test(create bash "$here/wine_prefix.sh" start "$prefix" "$keeper")
set_tests_properties(create PROPERTIES FIXTURES_SETUP prefix ENVIRONMENT "$environment")
add_test(remove bash "$here/wine_prefix.sh" end "$prefix")
set_tests_properties(remove PROPERTIES FIXTURES_CLEANUP prefix ENVIRONMENT "$environment")
add_test(held bash "$here/in_prefix.sh" wine "$driver" --gtest_also_run_disabled_tests
         --gtest_filter=EndToEnd.DISABLED_HoldsTheUtilityOpenUntilEnded)
set_tests_properties(held PROPERTIES FIXTURES_REQUIRED prefix ENVIRONMENT "$environment"
                     TIMEOUT $limit)
EOF
}

# Every process, other than this script's, whose environment names the prefix.
left_running() {
    local process
    for process in /proc/[0-9]*; do
        [ "${process#/proc/}" = $$ ] && continue
        { tr '\0' '\n' <"$process/environ" | grep -qxF "WINEPREFIX=$prefix"; } 2>/dev/null ||
            continue
        echo "${process#/proc/} $(tr '\0' ' ' <"$process/cmdline" 2>/dev/null | cut -c1-100)"
    done
}

utility_runs() { [[ "$(left_running)" == *QuolbeChannel.exe* ]]; }

# Waits until `condition` holds, at most `seconds`.
wait_for() {
    local seconds="$1" deadline
    shift
    deadline=$((SECONDS + seconds))
    until "$@"; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.5
    done
}

nothing_left() { [ -z "$(left_running)" ]; }

# The names of what runs, on one line.
names() { left_running | awk '{ print $2 }' | sed 's|.*[/\\]||' | sort | uniq -c | xargs; }

# Reports what is left once the grace is over; false when anything is.
report_leftovers() {
    local how="$1"
    if wait_for "$grace" nothing_left; then
        echo "ok: $how: nothing left running"
        return 0
    fi
    echo "FAILED: $how: left running after $grace s:"
    left_running | sed 's/^/    /'
    return 1
}

# Starts the project's ctest in a process group of its own, as a shell runs
# a command in the foreground; returns once the utility runs.
start_run() {
    local project="$1"
    setsid ctest --test-dir "$project" >"$project/ctest.log" 2>&1 &
    run=$!
    if ! wait_for 180 utility_runs; then
        echo "FAILED: the held test never started the utility; ctest said:"
        sed 's/^/    /' "$project/ctest.log"
        return 1
    fi
    echo "running: $(names)"
}

check_interrupt() {
    write_project "$scratch/interrupt" 300
    start_run "$scratch/interrupt" || return 1
    kill -INT -- "-$run"
    wait "$run" 2>/dev/null || true
    report_leftovers "SIGINT to ctest's process group"
}

check_terminate() {
    write_project "$scratch/terminate" 300
    start_run "$scratch/terminate" || return 1
    kill -TERM "$run"
    wait "$run" 2>/dev/null || true
    report_leftovers "SIGTERM to ctest"
}

check_timeout() {
    local project="$scratch/timeout" status=0 line seconds
    write_project "$project" "$timeout"
    timeout 300 ctest --test-dir "$project" >"$project/ctest.log" 2>&1 || status=$?
    line=$(grep -E 'Test +#[0-9]+: held ' "$project/ctest.log" || true)
    if [ $status -eq 124 ] || ! grep -q 'Timeout' <<<"$line"; then
        echo "FAILED: the held test did not end by its TIMEOUT; ctest said:"
        sed 's/^/    /' "$project/ctest.log"
        return 1
    fi
    # ctest waits for every holder of the test's output pipes: a utility
    # left running would hold them past the TIMEOUT.
    seconds=$(grep -oE '[0-9.]+ sec' <<<"$line" | cut -d' ' -f1)
    if awk "BEGIN { exit !($seconds > $timeout + 5) }"; then
        echo "FAILED: the held test took $seconds s, past its TIMEOUT of $timeout s: $line"
        return 1
    fi
    echo "ok: TIMEOUT: the held test ended after $seconds s ($line)"
    report_leftovers "a test's TIMEOUT" || return 1
    # The test that did not finish kept the prefix's logs.
    local logs="$scratch/logs/prefix"
    if [ -f "$logs/xvfb.log" ] && [ -f "$logs/wine.log" ] && [ -d "$logs/unfinished" ]; then
        echo "ok: TIMEOUT: the prefix's logs kept in $logs: $(ls -m "$logs")"
    else
        echo "FAILED: TIMEOUT: no logs kept in $logs: $(ls -m "$logs" 2>&1)"
        return 1
    fi
}

failed=0
for check in check_interrupt check_terminate check_timeout; do
    echo "$name: ${check#check_}..."
    "$check" || failed=1
    cleanup >/dev/null 2>&1
    mkdir -p "$scratch"
done
if [ $failed -ne 0 ]; then
    echo "$name: something outlived its run (see FAILED above)" >&2
    exit 1
fi
echo "$name: nothing outlived any of the three runs"
