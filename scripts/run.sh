#!/bin/bash
# Builds the Windows program and runs it under Wine. Without a display it
# runs under Xvfb, saves a screenshot of the dialog and prints its path.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset win32 >/dev/null
cmake --build --preset win32 --target quolbe_shipped

exe="$PWD/build/win32/shipped/QuolbeChannel.exe"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ -z "${WINEPREFIX:-}" ]; then
    # A prefix of the build's own, with a sample per-user installation of the
    # product on the Beta channel.
    export WINEPREFIX="$PWD/build/win32/run-prefix"
    if [ ! -d "$WINEPREFIX" ]; then
        wineboot --init
        guid='{5C1F0B72-3E9A-4A07-B2D4-71E6C0F38D5B}'
        wine reg add "HKCU\\Software\\Tarvix\\Update\\Clients\\$guid" /v pv /d 1.0.0.0 /f >/dev/null
        wine reg add "HKCU\\Software\\Tarvix\\Update\\ClientState\\$guid" /v ap /d 1.1-beta /f >/dev/null
        wineserver -w
    fi
fi

if [ -n "${DISPLAY:-}" ]; then
    wine "$exe" || true   # the program's exit code is always 1
    exit 0
fi

shot="$PWD/build/win32/screenshot.png"
xvfb-run -a -s "-screen 0 1024x768x24" bash scripts/screenshot.sh "$exe" "$shot"
echo "screenshot: $shot"
