#!/bin/bash
# The stop check's case of a test that hits its TIMEOUT, in a mount
# namespace of its own (run.sh starts it through unshare). A small ctest
# project of its own, with a prefix and a display of its own, runs the
# prefix's fixture (tests/wine/wine_prefix.sh) and one test that starts the
# utility from the e2e test program and then waits until it is ended from
# outside. ctest kills that test at its TIMEOUT and goes on to the cleanup:
# the test must end by its TIMEOUT, not later (a utility left running
# would hold ctest's pipes), nothing of the run may be left, nor anything
# in /tmp or /dev/shm, and the prefix's logs must be kept, with the test as
# unfinished.
# Usage: timeout.sh BUILD_DIR FOLDER   (BUILD_DIR: a win32 build; built
#        first when it has no e2e test program)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
wine_tests="$(cd "$here/../wine" && pwd)"
# shellcheck source=tests/stop_check/lib.sh
source "$here/lib.sh"
# shellcheck source=scripts/processes.sh
source "$here/../../scripts/processes.sh"
[ $# -eq 2 ] || { echo "usage: timeout.sh BUILD_DIR FOLDER" >&2; exit 2; }
build=$1 project=$2
timeout=30   # the held test's TIMEOUT, in seconds
grace=10     # seconds for what is left to end after the run has
tag="timeout-$$-$RANDOM"
driver="$build/tests/wine/e2e/e2e_tests.exe"
keeper="$build/tests/prefix_keeper.exe"
utility="$build/shipped/QuolbeChannel.exe"
prefix="$project/prefix"

own_tmp

if [ ! -f "$driver" ]; then
    (cd "$build/../.." && cmake --preset win32 >/dev/null && cmake --build --preset win32 >/dev/null)
fi
rm -rf "$project"
mkdir -p "$project"
windows_path="Z:${utility//\//\\\\}"
environment="WINEPREFIX=$prefix;WINEARCH=win32;WINEDEBUG=-all"
environment+=";WINEDLLOVERRIDES=mscoree,mshtml=;QUOLBE_THROWAWAY_REGISTRY=1"
environment+=";QUOLBE_WINE_ARCH=win32;QUOLBE_EXE=$windows_path"
cat >"$project/CTestTestfile.cmake" <<PROJECT
add_test(create bash "$wine_tests/wine_prefix.sh" start "$prefix" "$keeper")
set_tests_properties(create PROPERTIES FIXTURES_SETUP prefix ENVIRONMENT "$environment")
add_test(remove bash "$wine_tests/wine_prefix.sh" end "$prefix")
set_tests_properties(remove PROPERTIES FIXTURES_CLEANUP prefix ENVIRONMENT "$environment")
add_test(held bash "$wine_tests/in_prefix.sh" wine "$driver" --gtest_also_run_disabled_tests
         --gtest_filter=EndToEnd.DISABLED_HoldsTheUtilityOpenUntilEnded)
set_tests_properties(held PROPERTIES FIXTURES_REQUIRED prefix ENVIRONMENT "$environment"
                     TIMEOUT $timeout)
PROJECT

status=0
QUOLBE_STOP_CHECK=$tag timeout 300 ctest --test-dir "$project" >"$project/ctest.log" 2>&1 &
run=$!
# A check stopped itself stops its run.
# shellcheck disable=SC2317  # run by the signals' traps
stop_run() { kill -TERM "$run" 2>/dev/null; wait "$run"; }
stop_on_signals stop_run
wait "$run" || status=$?
line="" seconds=""
capture line grep -E 'Test +#[0-9]+: held ' "$project/ctest.log" || true
if [ $status -eq 124 ] || ! grep -q 'Timeout' <<<"$line"; then
    fail "timeout: the held test did not end by its TIMEOUT; ctest said:"
    sed 's/^/    /' "$project/ctest.log"
    exit 1
fi
# shellcheck disable=SC2317  # called through capture
seconds_in() { grep -oE '[0-9.]+ sec' <<<"$1" | cut -d' ' -f1; }
capture seconds seconds_in "$line"
if awk "BEGIN { exit !($seconds > $timeout + 5) }"; then
    fail "timeout: the held test took $seconds s, past its TIMEOUT of $timeout s: $line"
else
    ok "timeout: the held test ended after $seconds s ($line)"
fi
if wait_for "$grace" run_gone "$tag"; then
    ok "timeout: nothing of the run left"
else
    fail "timeout: left running $grace s after the run:"
    run_processes "$tag" | sed 's/^/    /'
fi
logs="$prefix-logs"
# The commands of the unfinished tests, and what the logs' folder holds (or
# why it cannot be read).
# shellcheck disable=SC2317  # called through capture
unfinished_commands() { grep -h '^command:' "$logs"/unfinished/* | cut -c1-80; }
# shellcheck disable=SC2317  # called through capture
logs_or_why() { ls -m "$logs" 2>&1; }
unfinished="" listed="" commands="" left=""
capture unfinished ls -A "$logs/unfinished" 2>/dev/null || true
if [ -f "$logs/xvfb.log" ] && [ -f "$logs/wine.log" ] && [ -n "$unfinished" ]; then
    capture listed ls -m "$logs" || true
    capture commands unfinished_commands || true
    ok "timeout: the prefix's logs kept in $logs: $listed, unfinished:" "$commands"
else
    capture listed logs_or_why || true
    fail "timeout: no logs kept in $logs: $listed"
fi
capture left ls -d "$prefix" "$prefix-session" 2>/dev/null || true
if [ -z "$left" ]; then ok "timeout: no Wine prefix or session left"; else fail "timeout: left: $left"; fi
check_tmp_left "timeout"
exit $failed
