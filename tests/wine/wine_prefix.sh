#!/bin/bash
# Starts, restarts or ends one of the test run's Wine prefixes, with an X
# display of its own, so that the two prefixes' screen tests can run side by
# side.
# Usage: wine_prefix.sh start PREFIX KEEPER.exe    (the fixture's setup)
#        wine_prefix.sh restart PREFIX KEEPER.exe  (Wine's server ended and
#                                                   started again: the registry
#                                                   read back from its files)
#        wine_prefix.sh end PREFIX                 (the fixture's cleanup)
# WINEARCH and the other Wine variables come from the environment.
#
# Everything that outlives this script (the X server, Wine's server, its
# system processes and its desktop) is started here with its output on a
# log of the session's own, never on ctest's pipes: ctest counts a test as
# running until every holder of its output pipes has ended, and these end
# only with the prefix. The keeper holds the prefix up until the end.
#
# Nothing outlives the run either: the keeper, and with it the prefix, ends
# once the X server has gone (Ctrl-C ends it with ctest), and a watchdog ends
# the prefix and its X server once the ctest that started them has gone
# without its cleanup (killed, or ended by SIGTERM).
#
# The session folder PREFIX-session keeps the display (display, xvfb.pid,
# xvfb.log, see scripts/xvfb_display.sh), Wine's log (wine.log) and the
# watchdog's (watchdog.log). in_prefix.sh runs a test's command on that
# display, and notes there a command that failed or never finished: the end
# then keeps the logs in the folder logs/NAME beside the prefix (with the
# lists "failed" and "unfinished" of those commands), which the next start
# removes.
set -euo pipefail
name=wine_prefix.sh
scripts="$(cd "$(dirname "$0")/../../scripts" && pwd)"
# shellcheck source=scripts/processes.sh
source "$scripts/processes.sh"
backstop=60   # seconds; only a prefix that never comes up waits this long

usage() {
    echo "usage: $name start|restart PREFIX KEEPER.exe | $name end PREFIX" >&2
    exit 2
}

[ $# -ge 2 ] || usage
action="$1"
case "$action" in
    start|restart) [ $# -eq 3 ] || usage; keeper="$3" ;;
    end) [ $# -eq 2 ] || usage ;;
    watch) [ $# -eq 4 ] || usage; run="$3"; run_started="$4" ;;
    *) usage ;;
esac
export WINEPREFIX="$2"
session="$WINEPREFIX-session"
logs="$(dirname "$WINEPREFIX")/logs/$(basename "$WINEPREFIX")"

# The logs go with the session unless a test failed or never finished.
keep_logs_of_failures() {
    local failed=false unfinished=false
    [ -s "$session/failed" ] && failed=true
    [ -n "$(ls -A "$session/running" 2>/dev/null)" ] && unfinished=true
    $failed || $unfinished || return 0
    rm -rf "$logs"
    mkdir -p "$logs"
    mv "$session"/*.log "$logs"/ 2>/dev/null || true
    if $failed; then mv "$session/failed" "$logs/"; fi
    if $unfinished; then mv "$session/running" "$logs/unfinished"; fi
    echo "$name: a test in $WINEPREFIX failed or did not finish: the logs of its X server" \
         "and of Wine are kept in $logs/" >&2
}

end_session() {
    if [ -d "$WINEPREFIX" ]; then
        wineserver -k 2>/dev/null || true
        wineserver -w 2>/dev/null || true
    fi
    if [ -d "$session" ]; then
        bash "$scripts/xvfb_display.sh" end "$session"
        keep_logs_of_failures
    fi
    rm -rf "$WINEPREFIX" "$session"
}

fail() {
    echo "$name: $1" >&2
    for log in "$session"/*.log; do
        [ -s "$log" ] && { echo "--- $log"; tail -n 20 "$log"; } >&2
    done
    end_session
    exit 1
}

# The keeper, on the prefix's display; it says when it is up.
start_keeper() {
    local ready
    exec {ready}< <(exec wine "$keeper" </dev/null 2>>"$session/wine.log")
    read -r -t "$backstop" _ <&"$ready" || fail "the prefix's keeper did not start"
    exec {ready}<&-
}

# Ends the prefix once the test run that started it (process `run`, started
# at `run_started`) has gone, unless the session has ended or been replaced.
watch_run() {
    echo $$ >"$session/watchdog.pid"
    while [ "$(cat "$session/watchdog.pid" 2>/dev/null)" = $$ ]; do
        if [ "$(start_time "$run")" != "$run_started" ]; then
            echo "$name: the test run (process $run) ended without its cleanup: ending" \
                 "$WINEPREFIX"
            end_session
            return
        fi
        sleep 1
    done
}

start_watchdog() {
    # ctest runs this script itself: the run is our parent. The watchdog has
    # a session of its own (a Ctrl-C to ctest does not reach it) and its
    # output on its log, never on ctest's pipes.
    setsid bash "$0" watch "$WINEPREFIX" "$PPID" "$(start_time "$PPID")" \
        </dev/null >>"$session/watchdog.log" 2>&1 &
}

case "$action" in
    end)
        end_session
        exit 0
        ;;
    watch)
        watch_run
        exit 0
        ;;
    restart)
        DISPLAY=$(cat "$session/display") || fail "no display: the prefix has not been started"
        export DISPLAY
        wineserver -k 2>/dev/null || true
        wineserver -w
        start_keeper
        echo "prefix $WINEPREFIX restarted on display $DISPLAY"
        exit 0
        ;;
esac

# What an interrupted run left behind goes first, and the logs that an
# earlier run kept.
end_session
rm -rf "$logs"
rmdir "$(dirname "$logs")" 2>/dev/null || true   # only when no other prefix's are there
mkdir -p "$session"

DISPLAY=$(bash "$scripts/xvfb_display.sh" start "$session") || fail "the X server did not start"
export DISPLAY
start_watchdog

wineboot --init </dev/null >>"$session/wine.log" 2>&1 || fail "wineboot --init failed"
start_keeper
echo "prefix $WINEPREFIX ($WINEARCH) on display $DISPLAY"
