#!/bin/bash
# The start-up benchmark: the utility and two dialog programs built the same
# way (one doing what any program showing the dialog must, one bare), started
# in rounds under Wine (on an X server of its own when there is no display)
# in a throwaway 64-bit prefix of their own. Prints the median time from process start to a
# visible dialog, the utility's per-round ratios to both, the peak working
# set and the executables' sizes.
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
windows_path() { local path="Z:$1"; echo "${path//\//\\}"; }

# The prefix's kind is the benchmark's, not whatever the caller's shell has.
export WINEPREFIX="$build/bench-prefix" WINEARCH=win64
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" QUOLBE_THROWAWAY_REGISTRY=1
display_folder="$build/bench-display"
rm -rf "$WINEPREFIX"
# shellcheck source=scripts/wine_server_folder.sh
source scripts/wine_server_folder.sh
trap 'wineserver -k 2>/dev/null || true; wineserver -w 2>/dev/null || true
      remove_wine_server_folder "$WINEPREFIX"; rm -rf "$WINEPREFIX"
      bash scripts/xvfb_display.sh end "$display_folder"' EXIT
# Wine talks a lot while it makes a prefix: kept, and shown only if it fails.
boot_log="$build/bench-wineboot.log"
wineboot --init >"$boot_log" 2>&1 || {
    status=$?
    cat "$boot_log" >&2
    fail "wineboot --init failed with status $status, making $WINEPREFIX (its output is above," \
         "and in $boot_log)"
}
wineserver -w   # so that the driver's session starts on the display below

echo "date:    $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "machine: $(nproc) CPUs, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)," \
     "$(uname -sr), $(wine --version), 64-bit prefix"
echo "source:  $(git describe --always --dirty 2>/dev/null || echo unknown)"
echo "command: ${BUILD_DIR:+BUILD_DIR=$BUILD_DIR }bash scripts/benchmark.sh${1:+ $1}"
# Other work on the machine weighs on every figure: its load, before and after.
echo "load:    $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 min) before"
echo

driver=(wine "$bench/startup_bench.exe" "$rounds")
for file in "${programs[@]}"; do driver+=("$(windows_path "$file")"); done
# Without a display, the driver runs on an X server of the benchmark's own.
if [ -z "${DISPLAY:-}" ]; then
    DISPLAY=$(bash scripts/xvfb_display.sh start "$display_folder" 1280x1024x24) ||
        fail "no X server started for the benchmark (its log: $display_folder/xvfb.log)"
    export DISPLAY
fi
xdpyinfo >/dev/null 2>&1 || fail "the X display $DISPLAY does not answer"
status=0
"${driver[@]}" || status=$?
# Wine's session ends before the X server, which would have it complain.
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
[ "$status" -eq 0 ] || fail "the run ended with status $status (what it said, if anything, is above)"
echo
echo "load:    $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 min) after"
