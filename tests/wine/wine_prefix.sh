#!/bin/bash
# Starts or ends one of the test run's Wine prefixes, with an X display of
# its own, so that the two prefixes' screen tests can run side by side.
# Usage: wine_prefix.sh start PREFIX KEEPER.exe | wine_prefix.sh end PREFIX
# WINEARCH and the other Wine variables come from the environment.
#
# Everything that outlives this script (the X server, Wine's server, its
# system processes and its desktop) is started here with its output on a
# log of the session's own, never on ctest's pipes: ctest counts a test as
# running until every holder of its output pipes has ended, and these end
# only with the prefix. The keeper holds the prefix up until the end.
#
# The session folder PREFIX-session keeps the display's name (display), the
# X server's process id (xvfb.pid), its log (xvfb.log) and Wine's
# (wine.log). in_prefix.sh runs a test's command on that display.
set -euo pipefail
action="$1"
export WINEPREFIX="$2"
session="$WINEPREFIX-session"
backstop=60   # seconds; only a server that never comes up waits this long

end_session() {
    if [ -d "$WINEPREFIX" ]; then
        wineserver -k 2>/dev/null || true
        wineserver -w 2>/dev/null || true
    fi
    local pid
    if pid=$(cat "$session/xvfb.pid" 2>/dev/null) &&
       [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = Xvfb ]; then
        kill "$pid"
    fi
    rm -rf "$WINEPREFIX" "$session"
}

fail() {
    echo "$1" >&2
    for log in "$session"/*.log; do
        [ -s "$log" ] && { echo "--- $log"; tail -n 20 "$log"; } >&2
    done
    exit 1
}

if [ "$action" = end ]; then
    end_session
    exit 0
fi
keeper="$3"

# What an interrupted run left behind goes first.
end_session
mkdir -p "$session"

# The X server picks a free display and writes its number once it takes
# clients. It never resets: by default an X server resets once its last
# client has gone, and a program that connects meanwhile finds no display,
# ends at once and shows nothing.
exec {numbers}< <(exec Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset \
    3>&1 </dev/null >"$session/xvfb.log" 2>&1)
echo $! >"$session/xvfb.pid"
read -r -t "$backstop" number <&"$numbers" || fail "the X server did not start"
exec {numbers}<&-
export DISPLAY=":$number"
echo "$DISPLAY" >"$session/display"

wineboot --init </dev/null >"$session/wine.log" 2>&1 || fail "wineboot --init failed"

exec {ready}< <(exec wine "$keeper" </dev/null 2>>"$session/wine.log")
read -r -t "$backstop" _ <&"$ready" || fail "the prefix's keeper did not start"
exec {ready}<&-
echo "prefix $WINEPREFIX ($WINEARCH) on display $DISPLAY"
