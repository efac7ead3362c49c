#!/bin/bash
# Runs a test's command in one of the test run's Wine prefixes (WINEPREFIX),
# on the X display that the prefix's fixture started (wine_prefix.sh), and
# notes in the prefix's session a command that fails or never finishes (a
# timeout, an interrupted run): the fixture's cleanup then keeps the prefix's
# logs.
# Usage: in_prefix.sh COMMAND [ARGUMENT...]
set -euo pipefail
name=in_prefix.sh
session="$WINEPREFIX-session"
if ! DISPLAY=$(cat "$session/display" 2>/dev/null); then
    echo "$name: no display for $WINEPREFIX: its fixture (wine_prefix_create) has not run" >&2
    exit 1
fi
export DISPLAY

mkdir -p "$session/running"
marker="$session/running/$$"
echo "$*" >"$marker"
status=0
"$@" || status=$?
rm -f "$marker"
if [ $status -ne 0 ]; then
    echo "exit code $status: $*" >>"$session/failed"
    logs="$(dirname "$WINEPREFIX")/logs/$(basename "$WINEPREFIX")"
    echo "$name: the command failed with exit code $status; the logs of $WINEPREFIX are" \
         "kept in $logs/ once its cleanup has run" >&2
fi
exit $status
