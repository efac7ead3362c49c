#!/bin/bash
# The start-up benchmark: the utility and two dialog programs built the same
# way (one doing what any program showing the dialog must, one bare), started
# in rounds under Wine (on an X server of its own when there is no display)
# in a throwaway 64-bit prefix of their own. Prints the median time from process start to a
# visible dialog, the utility's per-round ratios to both, the peak working
# set and the executables' sizes. This builds them; scripts/benchmark_under_wine.py
# runs them.
# Usage: scripts/benchmark.sh [ROUNDS]    (one start of each a round, 42 by default)
# BUILD_DIR builds elsewhere than build/win32, still with the win32 preset.
# A run that cannot go on says which step failed and why, and exits non-zero.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds="${1:-42}"
build="${BUILD_DIR:-$PWD/build/win32}"

fail() { echo "benchmark: $*" >&2; exit 1; }
# Any other failing step names itself rather than ending the run unexplained.
trap 'echo "benchmark: \"$BASH_COMMAND\" failed with status $? (line $LINENO)" >&2' ERR

[[ "$rounds" =~ ^[1-9][0-9]*$ ]] || fail "ROUNDS must be a whole number above 0, not \"$rounds\""

bash scripts/install-deps.sh
cmake --preset win32 -B "$build" >/dev/null
if ! output=$(cmake --build "$build" --target benchmark -j 6 2>&1); then
    echo "$output" >&2
    fail "the build of the target benchmark failed (its output is above)"
fi

bench="$build/tests/benchmark"
programs=("$build/shipped/QuolbeChannel.exe"
    "$build/shipped/tests/benchmark/minimum_dialog.exe"
    "$build/shipped/tests/benchmark/baseline_dialog.exe"
    "$bench/stripped/QuolbeChannel.exe"
    "$bench/stripped/minimum_dialog.exe"
    "$bench/stripped/baseline_dialog.exe")
for file in "$bench/startup_bench.exe" "${programs[@]}"; do
    [ -f "$file" ] || fail "$file is missing after the build of the target benchmark"
done
# The command as it was given, for the report's header.
command="${BUILD_DIR:+BUILD_DIR=$BUILD_DIR }bash scripts/benchmark.sh${1:+ $1}"
exec /usr/bin/python3 scripts/benchmark_under_wine.py "$build" "$rounds" "$command" \
    "$bench/startup_bench.exe" "${programs[@]}"
