#!/bin/bash
# Every test: the native tier through the Win32 layer, the same tier again
# under AddressSanitizer and UBSan, short fuzz runs of the pure code, then the
# Win32 tier cross-built and run under Wine, each Wine prefix on an X display
# (Xvfb) of its own.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/fetch-osslsigncode-2.5.sh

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
ctest --preset win32
