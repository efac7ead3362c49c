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
# It touches only what its own start made. Start makes the folders PREFIX,
# PREFIX-session and, for a failed run, PREFIX-logs, and leaves in each a
# mark (.wine_prefix.sh); it refuses to start on any of them that exists
# without the mark, and restart and end act on marked ones alone. So a
# prefix of a user's own, such as ~/.wine, is never ended, cleaned or
# removed, whatever WINEPREFIX says.
#
# Everything that outlives this script (the X server, Wine's server, its
# system processes and its desktop) is started here with its output on a
# log of the session's own, never on ctest's pipes: ctest counts a test as
# running until every holder of its output pipes has ended, and these end
# only with the prefix. The keeper holds the prefix up until the end.
#
# Nothing outlives the run either: a watchdog ends the prefix and its X
# server once the ctest that started them has gone without its cleanup
# (Ctrl-C, SIGTERM, SIGKILL). It stays in the run's process group but lets
# the run's signals pass, so that it is there to end what they leave: first
# the tests still running (in_prefix.sh), then Wine and the X server.
#
# The session folder PREFIX-session keeps the display (display, xvfb.pid,
# xvfb.log, see scripts/xvfb_display.sh), Wine's log (wine.log) and the
# watchdog's (watchdog.log). in_prefix.sh runs a test's command on that
# display, and notes there a command that failed or never finished: the end
# then keeps the logs in PREFIX-logs (with the lists "failed" and
# "unfinished" of those commands) and says so, which the next start removes.
set -euo pipefail
name=wine_prefix.sh
scripts="$(cd "$(dirname "$0")/../../scripts" && pwd)"
# shellcheck source=scripts/processes.sh
source "$scripts/processes.sh"
# shellcheck source=scripts/wine_server_folder.sh
source "$scripts/wine_server_folder.sh"
backstop=60   # seconds; only a prefix that never comes up waits this long
stop_grace=3  # seconds for a stopped test to end before it is killed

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
[ -n "$2" ] || usage
export WINEPREFIX="$2"
session="$WINEPREFIX-session"
logs="$WINEPREFIX-logs"

mark() { echo "made by $name start for $WINEPREFIX" >"$1/.wine_prefix.sh"; }
marked() { [ -f "$1/.wine_prefix.sh" ]; }
# remove FOLDER: only a folder that start made.
remove() { if marked "$1"; then rm -rf "$1"; fi; }

# A message for the run's console: on stderr, and on the terminal of the
# ctest that a person runs, which a watchdog's output does not reach.
tell() {
    echo "$name: $*" >&2
    { echo "$name: $*" >/dev/tty; } 2>/dev/null || true
}

# The case that each unfinished test program said it was running
# (in_prefix.sh), added to its mark.
note_running_cases() {
    local mark case_file running_case
    for mark in "$session"/running/*; do
        case_file="$session/case-${mark##*/}"
        if [ -f "$mark" ] && [ -s "$case_file" ] && ! grep -q '^case: ' "$mark"; then
            capture running_case cat "$case_file" || true
            echo "case: $running_case" >>"$mark"
        fi
    done
}

# The logs go with the session unless a test failed or never finished.
keep_logs_of_failures() {
    local failed=false unfinished=false running=""
    [ -s "$session/failed" ] && failed=true
    capture running ls -A "$session/running" 2>/dev/null || true
    [ -n "$running" ] && unfinished=true
    $failed || $unfinished || return 0
    note_running_cases
    remove "$logs"
    mkdir -p "$logs"
    mark "$logs"
    mv "$session"/*.log "$logs"/ 2>/dev/null || true
    if $failed; then mv "$session/failed" "$logs/"; fi
    if $unfinished; then
        mkdir "$logs/unfinished"
        mv "$session/running"/* "$logs/unfinished/" 2>/dev/null || true
    fi
    tell "a test in $WINEPREFIX failed or did not finish: the logs of its X server and of" \
         "Wine are kept in $logs/"
}

# Ends the prefix's Wine, its X server and its folders, keeping the logs of
# a failed run; one ender at a time (the cleanup, a watchdog), and once in a
# script that a signal stops while it ends them.
ending=false
end_session() {
    local lock="" server_folder=""
    $ending && return
    ending=true
    if [ -d "$session" ] && marked "$session"; then
        exec {lock}<"$session"
        flock "$lock"
    fi
    if [ -d "$WINEPREFIX" ] && marked "$WINEPREFIX"; then
        wineserver -k 2>/dev/null || true
        wineserver -w 2>/dev/null || true
        # Read only now: in a prefix where no Wine has run, -k names and
        # makes the folder itself.
        wine_server_folder "$WINEPREFIX" server_folder
        if [ -n "$server_folder" ]; then rm -rf "$server_folder"; fi
    fi
    if [ -d "$session" ] && marked "$session"; then
        bash "$scripts/xvfb_display.sh" end "$session"
        keep_logs_of_failures
    fi
    remove "$WINEPREFIX"
    remove "$session"
    # And once more when the prefix that names it has gone: a `wineserver
    # -k` or `-w` of another process while the prefix ends makes it again,
    # with its lock file, after the server has gone.
    if [ -n "$server_folder" ]; then rm -rf "$server_folder"; fi
    if [ -n "$lock" ]; then exec {lock}<&-; fi
    ending=false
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
    local ready input
    # A coprocess, not <(...), gives the pipe (processes.sh's capture says why).
    coproc keeper_process { exec wine "$keeper" </dev/null 2>>"$session/wine.log"; }
    ready=${keeper_process[0]} input=${keeper_process[1]}
    exec {input}>&-
    read -r -t "$backstop" _ <&"$ready" || fail "the prefix's keeper did not start"
    exec {ready}<&-
}

# The tests still running in the session (in_prefix.sh's marks): each
# in_prefix.sh is asked to stop, which ends its command's group and keeps
# its mark; a command whose in_prefix.sh has gone is ended here.
stop_tests() {
    local mark key pid started groups=() waited
    for mark in "$session"/running/*; do
        [ -f "$mark" ] || continue
        while read -r key pid started; do
            case "$key" in
                script:)
                    if process_is "$pid" "$started"; then kill -TERM "$pid" 2>/dev/null || true; fi
                    ;;
                group:) groups+=("$pid $started") ;;
            esac
        done <"$mark"
    done
    for waited in "${groups[@]}"; do
        read -r pid started <<<"$waited"
        end_group "$pid" "$started" "$stop_grace"
    done
}

# Ends the prefix once the test run that started it (process `run`, started
# at `run_started`) has gone, unless the session has ended or been replaced.
watch_run() {
    # The run's signals are for the run: this process outlives them to end
    # what they leave.
    trap '' INT TERM HUP TTOU
    echo $$ >"$session/watchdog.pid"
    local watchdog=""
    while capture watchdog cat "$session/watchdog.pid" 2>/dev/null || true; [ "$watchdog" = $$ ]; do
        if ! process_is "$run" "$run_started"; then
            echo "$name: the test run (process $run) ended without its cleanup: ending" \
                 "$WINEPREFIX"
            stop_tests
            end_session
            return
        fi
        sleep 0.5
    done
}

start_watchdog() {
    # ctest runs this script itself: the run is our parent. The watchdog's
    # output goes to its log, never to ctest's pipes.
    local parent_started
    start_time "$PPID" parent_started
    bash "$0" watch "$WINEPREFIX" "$PPID" "$parent_started" \
        </dev/null >>"$session/watchdog.log" 2>&1 &
    watchdog_started=true
}

# refuse_foreign FOLDER: start makes its folders itself.
refuse_foreign() {
    if [ -e "$1" ] && ! marked "$1"; then
        echo "$name: $1 exists and was not made by $name start: it is left as it is;" \
             "give a prefix that does not exist yet" >&2
        exit 1
    fi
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
        marked "$WINEPREFIX" || { echo "$name: $WINEPREFIX was not made by $name start" >&2; exit 1; }
        capture DISPLAY cat "$session/display" || fail "no display: the prefix has not been started"
        export DISPLAY
        exit_on_signals
        wineserver -k 2>/dev/null || true
        wineserver -w
        start_keeper
        echo "prefix $WINEPREFIX restarted on display $DISPLAY"
        exit 0
        ;;
esac

refuse_foreign "$WINEPREFIX"
refuse_foreign "$session"
refuse_foreign "$logs"
# Stopped before the watchdog is there, start ends what it has made itself.
watchdog_started=false
stop_start() { $watchdog_started || end_session; }
stop_on_signals stop_start

# What an interrupted run left behind goes first, and the logs that an
# earlier run kept.
end_session
remove "$logs"
mkdir -p "$session"
mark "$session"

capture DISPLAY bash "$scripts/xvfb_display.sh" start "$session" ||
    fail "the X server did not start"
export DISPLAY
start_watchdog

mkdir -p "$WINEPREFIX"
mark "$WINEPREFIX"
wineboot --init </dev/null >>"$session/wine.log" 2>&1 &
wait $! || fail "wineboot --init failed"
start_keeper
echo "prefix $WINEPREFIX ($WINEARCH) on display $DISPLAY"
