#!/bin/bash
# Runs one Wine test of the win32 build by hand, with extra arguments (a
# GoogleTest filter, say), in a throwaway Wine prefix of its own, and removes
# that prefix afterwards, also when the run is interrupted. The test's command,
# its environment and its folder are the ones ctest gives it, read from ctest
# itself; only the prefix is this run's own, so the test run's prefixes are
# never touched.
# Usage: run_in_own_prefix.sh TEST [ARGUMENT...]
#   TEST      a test that runs in a Wine prefix, as 'ctest --preset win32 -N'
#             names it: portable_tests, e2e_tests_win64, ...
#   ARGUMENT  added to the end of its command, e.g. --gtest_filter='ChannelStore*'
# The prefix and its session live in build/win32/own-prefix.XXXXXX/. When the
# test fails or is interrupted, the logs of its X server and of Wine are kept
# there, in prefix-logs/, and the script says so; otherwise the folder goes.
set -euo pipefail
name=run_in_own_prefix.sh
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "$here/../.." && pwd)/build/win32"

usage() {
    echo "usage: $name TEST [ARGUMENT...]   (TEST as 'ctest --preset win32 -N' names it)" >&2
    exit 2
}

# The test's entry in ctest's own list, as lines of NUL-separated fields:
#   the folder it runs in, the keeper of its prefix, then
#   its environment, the fixture's environment and its command, each as a
#   count followed by that many items.
# A test that needs no Wine prefix, or that works on the test run's prefix
# itself (the registry restart names it), is refused here.
read_test() {
    ctest --test-dir "$build" --show-only=json-v1 2>/dev/null | /usr/bin/python3 -c '
import json, sys
name, wanted, build = sys.argv[1:]
tests = json.load(sys.stdin)["tests"]
def props(test):
    return {p["name"]: p["value"] for p in test.get("properties", [])}
test = next((t for t in tests if t["name"] == wanted), None)
if test is None:
    sys.exit(name + ": no test named " + wanted + " in " + build)
fixtures = [f for f in props(test).get("FIXTURES_REQUIRED", []) if f.startswith("wine_prefix")]
setup = next((t for t in tests if fixtures and fixtures[0] in props(t).get("FIXTURES_SETUP", [])), None)
if setup is None:
    sys.exit(name + ": " + wanted + " runs in no Wine prefix: run it with ctest")
prefix = next(v for v in props(test)["ENVIRONMENT"] if v.startswith("WINEPREFIX="))[len("WINEPREFIX="):]
if any(prefix in part for part in test["command"]):
    sys.exit(name + ": " + wanted + " works on the test run\x27s own prefix: run it with ctest")
fields = [props(test).get("WORKING_DIRECTORY", build), setup["command"][-1]]
for items in (props(test)["ENVIRONMENT"], props(setup)["ENVIRONMENT"], test["command"]):
    fields += [str(len(items))] + items
sys.stdout.write("\0".join(fields) + "\0")
' "$name" "$1" "$build"
}

# Splits what read_test wrote into the globals below.
take_fields() {
    local fields=("$@") at count
    folder=${fields[0]}
    keeper=${fields[1]}
    at=2
    count=${fields[at]}
    test_environment=("${fields[@]:at+1:count}")
    at=$((at + 1 + count))
    count=${fields[at]}
    fixture_environment=("${fields[@]:at+1:count}")
    at=$((at + 1 + count))
    count=${fields[at]}
    command=("${fields[@]:at+1:count}")
}

# The environment ctest gives, with this run's own prefix in place of the
# test run's. The C runtime test's program writes a file that the test run
# writes too: this run's goes into its own folder.
environment_of() {
    local variable
    for variable in "$@"; do
        case "$variable" in
            WINEPREFIX=*) printf '%s\n' "WINEPREFIX=$prefix" ;;
            ARGUMENT_ECHO_FILE=*) printf '%s\n' "ARGUMENT_ECHO_FILE=Z:${scratch//\//\\}\\argument_echo.out" ;;
            *) printf '%s\n' "$variable" ;;
        esac
    done
}

# The environment that the next command starts with.
variables=()
start_prefix() {
    echo "$name: starting a prefix of its own in $prefix"
    capture_lines variables environment_of "${fixture_environment[@]}"
    env "${variables[@]}" bash "$here/wine_prefix.sh" start "$prefix" "$keeper"
}

run_test() {
    capture_lines variables environment_of "${test_environment[@]}"
    (cd "$folder" && env "${variables[@]}" "${command[@]}" "$@")
}

# Ends the prefix and removes this run's folder, unless the prefix's end kept
# the logs of a failed or interrupted test there.
end_prefix() {
    if [ -d "$prefix" ] || [ -d "$prefix-session" ]; then
        capture_lines variables environment_of "${fixture_environment[@]}"
        env "${variables[@]}" bash "$here/wine_prefix.sh" end "$prefix" || true
    fi
    if [ -d "$prefix-logs" ]; then
        echo "$name: the logs are kept in $prefix-logs/; remove them with: rm -rf $scratch" >&2
    else
        rm -rf "$scratch"
    fi
}

[ $# -ge 1 ] || usage
case "$1" in -*) usage ;; esac
wanted=$1
shift
if [ ! -f "$build/CTestTestfile.cmake" ]; then
    echo "$name: no win32 build in $build: run 'cmake --preset win32 && cmake --build --preset win32' first" >&2
    exit 1
fi
mapfile -d '' -t fields < <(read_test "$wanted")
if [ ${#fields[@]} -eq 0 ]; then
    echo "$name: list the tests with 'ctest --preset win32 -N'" >&2
    exit 2
fi
take_fields "${fields[@]}"

scratch=$(mktemp -d "$build/own-prefix.XXXXXX")
prefix="$scratch/prefix"
# shellcheck source=scripts/processes.sh
source "$here/../../scripts/processes.sh"
trap 'end_prefix' EXIT
# Ctrl-C ends the test and then the prefix; a second one does not cut that short.
interrupted() {
    trap '' INT TERM
    echo "$name: interrupted: ending the prefix" >&2
    exit "$1"
}
trap 'interrupted 130' INT
trap 'interrupted 143' TERM
start_prefix
run_test "$@"   # its exit code is the script's
