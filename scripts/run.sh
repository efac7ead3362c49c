#!/bin/bash
# Builds the Windows program and runs it under Wine. Without a display it
# runs on an X server of its own (Xvfb, see xvfb_display.sh), saves a
# screenshot of the dialog and prints its path; when a message box shows in
# place of the dialog, it says why and what to do, and when no window shows
# at all, it passes on the end of Wine's own output.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset win32 >/dev/null
cmake --build --preset win32 --target quolbe_shipped

exe="$PWD/build/win32/shipped/QuolbeChannel.exe"
guid='{5C1F0B72-3E9A-4A07-B2D4-71E6C0F38D5B}'
clients="Software\\Tarvix\\Update\\Clients\\$guid"
state="Software\\Tarvix\\Update\\ClientState\\$guid"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# shellcheck source=scripts/wine_server_folder.sh
source scripts/wine_server_folder.sh
# The build's own prefix leaves nothing in /tmp once its Wine has ended; a
# prefix of the caller's is the caller's.
end_own_wine() { wineserver -w 2>/dev/null || true; remove_wine_server_folder "$WINEPREFIX"; }
end_wine=true
if [ -z "${WINEPREFIX:-}" ]; then
    # A prefix of the build's own, with a sample per-user installation of the
    # product on the Beta channel.
    export WINEPREFIX="$PWD/build/win32/run-prefix"
    end_wine=end_own_wine
    trap end_own_wine EXIT
    if [ ! -d "$WINEPREFIX" ]; then
        wineboot --init
        wine reg add "HKCU\\$clients" /v pv /d 1.0.0.0 /f >/dev/null
        wine reg add "HKCU\\$state" /v ap /d 1.1-beta /f >/dev/null
        wineserver -w
    fi
fi

if [ -n "${DISPLAY:-}" ]; then
    wine "$exe" || true   # the program's exit code is always 1
    exit 0
fi

# The product as the 32-bit program finds it: per machine, else per user.
# The session these start ends before the next run's display comes.
registered() {
    local found=0
    wine reg query "HKLM\\$clients" /reg:32 >/dev/null 2>&1 ||
        wine reg query "HKCU\\$clients" >/dev/null 2>&1 || found=1
    wineserver -w
    return $found
}

# A Wine server of the prefix that is still up, such as the one that a
# 'wine reg add' of a moment ago leaves for a few seconds, keeps the desktop
# it made without this run's display: the program would show no window.
wait_for_wine_to_end() {
    timeout 10 wineserver -w 2>/dev/null && return
    echo "run.sh: Wine still runs in $WINEPREFIX, on no display of this run's, so the" \
         "program would show no window: end it (WINEPREFIX=\"$WINEPREFIX\" wineserver -k)" \
         "and run again" >&2
    exit 1
}

# The dialog on an X server of this run's own, ended as soon as the picture
# is taken, or the run stops.
shot="$PWD/build/win32/run-screenshot.png"
display_folder="$PWD/build/win32/run-display"
trap 'bash scripts/xvfb_display.sh end "$display_folder"; $end_wine' EXIT
shot_on_own_display() {
    local display
    display=$(bash scripts/xvfb_display.sh start "$display_folder" 1024x768x24) || return 1
    DISPLAY="$display" bash scripts/screenshot.sh "$exe" "$shot"
}
wait_for_wine_to_end
status=0
shot_on_own_display || status=$?
bash scripts/xvfb_display.sh end "$display_folder"
if [ $status -eq 3 ]; then
    if registered; then
        echo "The product is registered in $WINEPREFIX, so the box is the warning that its"
        echo "channel value (ap) is none the program knows, or an error of the elevation"
        echo "check. Run it on a display to read it (set DISPLAY)."
    else
        echo "The product is not registered in $WINEPREFIX: the box is the program's warning"
        echo "\"KEY NOT FOUND\". Register the sample product there (per user, on the Beta"
        echo "channel) and run again:"
        echo "    WINEPREFIX=\"$WINEPREFIX\" wine reg add \"HKCU\\$clients\" /v pv /d 1.0.0.0 /f"
        echo "    WINEPREFIX=\"$WINEPREFIX\" wine reg add \"HKCU\\$state\" /v ap /d 1.1-beta /f"
        echo "or leave WINEPREFIX unset to use the build's own prefix, build/win32/run-prefix."
    fi >&2
    exit 1
fi
[ $status -eq 0 ] || exit $status
echo "screenshot: $shot"
