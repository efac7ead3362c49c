#!/bin/bash
# The start-up benchmark: the utility and two dialog programs built the same
# way (one doing what any program showing the dialog must, one bare), started
# in rounds under Wine (under Xvfb when there is no display) in a throwaway
# prefix of their own. Prints the median time from process start to a
# visible dialog, the utility's per-round ratios to both, the peak working
# set and the executables' sizes.
# Usage: scripts/benchmark.sh [ROUNDS]    (one start of each a round, 42 by default)
# BUILD_DIR builds elsewhere than build/win32, still with the win32 preset.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds="${1:-42}"
build="${BUILD_DIR:-$PWD/build/win32}"

bash scripts/install-deps.sh
cmake --preset win32 -B "$build" >/dev/null
if ! output=$(cmake --build "$build" --target benchmark -j 6 2>&1); then
    echo "$output"
    exit 1
fi

bench="$build/tests/benchmark"
windows_path() { local path="Z:$1"; echo "${path//\//\\}"; }

export WINEPREFIX="$build/bench-prefix"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" QUOLBE_THROWAWAY_REGISTRY=1
rm -rf "$WINEPREFIX"
trap 'wineserver -k 2>/dev/null || true; wineserver -w 2>/dev/null || true; rm -rf "$WINEPREFIX"' EXIT
wineboot --init >/dev/null 2>&1
wineserver -w   # so that the driver's session starts on the display below

echo "date:    $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "machine: $(nproc) CPUs, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)," \
     "$(uname -sr), $(wine --version)"
echo "source:  $(git describe --always --dirty 2>/dev/null || echo unknown)"
echo "command: ${BUILD_DIR:+BUILD_DIR=$BUILD_DIR }bash scripts/benchmark.sh${1:+ $1}"
# Other work on the machine weighs on every figure: its load, before and after.
echo "load:    $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 min) before"
echo

driver=(wine "$bench/startup_bench.exe" "$rounds"
    "$(windows_path "$build/shipped/QuolbeChannel.exe")"
    "$(windows_path "$build/shipped/tests/benchmark/minimum_dialog.exe")"
    "$(windows_path "$build/shipped/tests/benchmark/baseline_dialog.exe")"
    "$(windows_path "$bench/stripped/QuolbeChannel.exe")"
    "$(windows_path "$bench/stripped/minimum_dialog.exe")"
    "$(windows_path "$bench/stripped/baseline_dialog.exe")")
if [ -n "${DISPLAY:-}" ]; then
    "${driver[@]}"
else
    # Wine's session ended before the X server, which would have it complain.
    xvfb-run -a -s "-screen 0 1280x1024x24" \
        bash -c '"$@"; status=$?; wineserver -k; wineserver -w; exit $status' driver "${driver[@]}"
fi
echo
echo "load:    $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 min) after"
