#!/bin/bash
# Runs a test's command in one of the test run's Wine prefixes (WINEPREFIX),
# on the X display that the prefix's fixture started (wine_prefix.sh), and
# notes in the prefix's session a command that fails or never finishes: the
# fixture's cleanup then keeps the prefix's logs.
# Usage: in_prefix.sh COMMAND [ARGUMENT...]
#
# While the command runs, the session's folder running/ holds a mark of it,
# named by this script's process id:
#   command: COMMAND ARGUMENT...
#   script: PID START_TIME       this script
#   group: PID START_TIME        the command's process group (it leads it)
# The mark goes when the command has ended by itself, after a failure has
# been noted in the session's list "failed". A run stopped from outside
# leaves it, and so the command counts as unfinished whatever its exit
# status: SIGINT, SIGTERM or SIGHUP end the command's whole group and then
# this script, by that signal, and a SIGKILL (ctest's TIMEOUT) leaves the
# mark as it was.
set -euo pipefail
name=in_prefix.sh
# shellcheck source=scripts/processes.sh
source "$(cd "$(dirname "$0")/../../scripts" && pwd)/processes.sh"
session="$WINEPREFIX-session"
logs="$WINEPREFIX-logs"
if ! DISPLAY=$(cat "$session/display" 2>/dev/null); then
    echo "$name: no display for $WINEPREFIX: its fixture (wine_prefix_create) has not run" >&2
    exit 1
fi
export DISPLAY

mkdir -p "$session/running"
marker="$session/running/$$"
command="$*"
{ echo "command: $command"; echo "script: $$ $(start_time $$)"; } >"$marker"
command_pid=""

# stop SIGNAL: the command's group ends; the mark stays, saying why.
# shellcheck disable=SC2317  # run by the signals' traps
stop() {
    echo "stopped by SIG$1" >>"$marker" 2>/dev/null || true
    [ -z "$command_pid" ] || end_group "$command_pid" "$command_started"
    echo "$name: stopped by SIG$1: $command; the logs of $WINEPREFIX are kept in $logs/" >&2
}
stop_on_signals stop

# A process group of its own, so that a stop reaches everything the test
# started, whatever its processes do with a signal.
setsid "$@" &
command_pid=$!
command_started=$(start_time "$command_pid")
echo "group: $command_pid $command_started" >>"$marker"
status=0
wait "$command_pid" || status=$?
if [ $status -ne 0 ]; then
    echo "exit code $status: $command" >>"$session/failed"
    echo "$name: the command failed with exit code $status; the logs of $WINEPREFIX are" \
         "kept in $logs/ once its cleanup has run" >&2
fi
rm -f "$marker"
exit $status
