#!/bin/bash
# A tier of the checkout that make_checkout.sh makes, in place of
# scripts/test/tier.sh: with the same logs and exit statuses, it does what
# outcomes/PRESET says:
#   passed      a ctest run whose two tests pass
#   failed      a ctest run where two of four fail, one at its TIMEOUT
#   configure   the configure step fails (status 3)
#   build       the build fails (status 4)
#   no-summary  ctest ends without its summary line
#   died        the tier ends with a status of no step (9)
#   sleeps      two children in the tier's group, until they are stopped
#   wine        the ctest project in wine-project/ (tests/machinery/stop_test.py)
# and notes in started/PRESET that it has started.
# Usage: tier.sh PRESET
set -euo pipefail
cd "$(dirname "$0")/../.."
[ $# -eq 1 ] || { echo "usage: tier.sh PRESET" >&2; exit 2; }
preset=$1
mkdir -p "build/$preset" started
outcome=$(cat "outcomes/$preset" 2>/dev/null || echo passed)
exec >"build/$preset/build-output.log" 2>&1
: >"started/$preset"
echo "[ 50%] Building the stand-in"
tests() { ctest --test-dir "$1" >"build/$preset/ctest-output.log" 2>&1 || true; }
case $outcome in
    passed|failed)
        echo "tier.sh: Total Tests: $(grep -c add_test "projects/$outcome/CTestTestfile.cmake")"
        tests "projects/$outcome"
        ;;
    configure) echo "CMake Error: the configure step's fault"; exit 3 ;;
    build) echo "error: the build's fault"; exit 4 ;;
    no-summary)
        echo "tier.sh: Total Tests: 1"
        echo "ctest ended before its summary" >"build/$preset/ctest-output.log"
        ;;
    died) exit 9 ;;
    sleeps)
        echo "tier.sh: Total Tests: 2"
        sleep 300 &
        sleep 300 &
        wait
        ;;
    wine)
        echo "tier.sh: Total Tests: 3"
        tests wine-project
        ;;
    *) echo "tier.sh: no outcome $outcome" >&2; exit 2 ;;
esac
