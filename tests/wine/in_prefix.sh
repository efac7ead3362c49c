#!/bin/bash
# Runs a test's command in one of the test run's Wine prefixes (WINEPREFIX),
# on the X display that the prefix's fixture started (wine_prefix.sh).
# Usage: in_prefix.sh COMMAND [ARGUMENT...]
set -euo pipefail
if ! DISPLAY=$(cat "$WINEPREFIX-session/display" 2>/dev/null); then
    echo "no display for $WINEPREFIX: its fixture (wine_prefix_create) has not run" >&2
    exit 1
fi
export DISPLAY
exec "$@"
