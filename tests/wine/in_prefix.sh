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
#   stopped by SIGNAL            when a signal stopped it: the one that came
#                                to the test run (QUOLBE_RUN_STOPPED_BY, a
#                                file that scripts/test.sh writes), else
#                                the one that came here
#   case: SUITE.NAME             the GoogleTest case that was running then
# A GoogleTest program says which case runs in the file that
# QUOLBE_RUNNING_CASE_FILE names (tests/wine/running_case.cpp), beside the
# mark, and the prefix's cleanup adds it to a mark that it keeps.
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
if ! capture DISPLAY cat "$session/display" 2>/dev/null; then
    echo "$name: no display for $WINEPREFIX: its fixture (wine_prefix_create) has not run" >&2
    exit 1
fi
export DISPLAY

mkdir -p "$session/running"
marker="$session/running/$$"
case_file="$session/case-$$"
command="$*"
script_started=""
start_time $$ script_started
{ echo "command: $command"; echo "script: $$ $script_started"; } >"$marker"
command_pid="" command_started=""
# The path as Windows programs under Wine see it, on drive Z:.
export QUOLBE_RUNNING_CASE_FILE="Z:${case_file//\//\\}"

# stop SIGNAL: the command's group ends; the mark stays, saying why. The
# case file stays too: the prefix's cleanup adds the case to the mark as it
# keeps the logs, which may be while the group is still ending.
# shellcheck disable=SC2317  # run by the signals' traps
stop() {
    local signal="SIG$1" running="" running_case=""
    if [ -n "${QUOLBE_RUN_STOPPED_BY:-}" ] && [ -s "$QUOLBE_RUN_STOPPED_BY" ]; then
        capture signal cat "$QUOLBE_RUN_STOPPED_BY"
    fi
    echo "stopped by $signal" >>"$marker" 2>/dev/null || true
    [ -z "$command_pid" ] || end_group "$command_pid" "$command_started"
    if [ -s "$case_file" ] && capture running_case cat "$case_file"; then
        running=" (in its case $running_case)"
    fi
    echo "$name: stopped by $signal: $command$running; the logs of $WINEPREFIX are kept" \
         "in $logs/" >&2
}
stop_on_signals stop

# A process group of its own, so that a stop reaches everything the test
# started, whatever its processes do with a signal.
setsid "$@" &
command_pid=$!
start_time "$command_pid" command_started
echo "group: $command_pid $command_started" >>"$marker"
status=0
wait "$command_pid" || status=$?
if [ $status -ne 0 ]; then
    echo "exit code $status: $command" >>"$session/failed"
    echo "$name: the command failed with exit code $status; the logs of $WINEPREFIX are" \
         "kept in $logs/ once its cleanup has run" >&2
fi
rm -f "$marker" "$case_file"
exit $status
