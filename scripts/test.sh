#!/bin/bash
# Every test: the native tier through the Win32 layer, the same tier again
# under AddressSanitizer and UBSan, short fuzz runs of the pure code, then the
# Win32 tier cross-built and run under Wine (under Xvfb when there is no
# display).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

cmake --preset native >/dev/null
cmake --build --preset native
ctest --preset native

cmake --preset native-asan >/dev/null
cmake --build --preset native-asan
ctest --preset native-asan

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
ctest --preset fuzz

cmake --preset win32 >/dev/null
cmake --build --preset win32
if [ -n "${DISPLAY:-}" ]; then
    ctest --preset win32
else
    xvfb-run -a -s "-screen 0 1280x1024x24" ctest --preset win32
fi
