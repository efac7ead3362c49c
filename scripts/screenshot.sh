#!/bin/bash
# Starts the utility under Wine on the current X display, waits for its
# dialog and saves a picture of it. Usage: screenshot.sh EXE OUT.png
# WINEPREFIX and DISPLAY are the caller's.
set -euo pipefail
exe="$1"
out="$2"

# Detached from our output, so that nothing waits on it once we are gone.
wine "$exe" </dev/null >/dev/null 2>&1 &
program=$!
trap 'kill $program 2>/dev/null || true; wait $program 2>/dev/null || true' EXIT

window=""
for _ in $(seq 100); do
    window=$(xwininfo -root -tree 2>/dev/null | grep "Tarvix Quolbe - " | awk '{print $1}' | head -1 || true)
    [ -n "$window" ] && break
    sleep 0.2
done
if [ -z "$window" ]; then
    echo "no dialog appeared" >&2
    exit 1
fi
sleep 1.5   # let every control paint
import -window "$window" "$out"
