#!/bin/bash
# shellcheck disable=SC2317  # the checks' functions run through check
# scripts/xvfb_display.sh: two servers started side by side get displays of
# their own that answer, and "end" ends the server it started and nothing
# else: not a process whose id the pid file holds, and not even its own
# server once the pid file names another start of it (a reused id).
# Usage: xvfb_display_test.sh SOURCE_DIR
set -euo pipefail
launcher="$1/scripts/xvfb_display.sh"
scratch=$(mktemp -d)
stranger=""
cleanup() {
    bash "$launcher" end "$scratch/first"
    bash "$launcher" end "$scratch/second"
    [ -z "$stranger" ] || kill "$stranger" 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT

failed=0
check() {
    local what="$1"
    shift
    if "$@"; then echo "ok: $what"; else echo "FAILED: $what ($*)"; failed=1; fi
}
answers() { DISPLAY="$1" xdpyinfo >/dev/null 2>&1; }
gone() { ! answers "$1"; }
# Running, not a zombie that no one has reaped yet.
runs() { [ -e "/proc/$1/stat" ] && [ "$(awk '{ print $3 }' "/proc/$1/stat")" != Z ]; }
ended() { ! runs "$1"; }
differ() { [ "$1" != "$2" ]; }
absent() { [ ! -e "$1" ]; }

first=$(bash "$launcher" start "$scratch/first")
second=$(bash "$launcher" start "$scratch/second" 640x480x24)
check "the first display answers" answers "$first"
check "the second display is another" differ "$first" "$second"
check "the second display answers" answers "$second"
read -r server started <"$scratch/first/xvfb.pid"

sleep 300 &
stranger=$!
stranger_started=$(awk '{ print $22 }' "/proc/$stranger/stat")
# what the pid file holds | the process that must still run after "end" | what it is
cases=(
    "$stranger $stranger_started|$stranger|a process of another job, its id and start time in the pid file"
    "$server $((started + 1))|$server|the server, with another start time in the pid file"
)
cp "$scratch/first/xvfb.pid" "$scratch/saved.pid"
for entry in "${cases[@]}"; do
    IFS='|' read -r pid_file survivor what <<<"$entry"
    echo "$pid_file" >"$scratch/first/xvfb.pid"
    bash "$launcher" end "$scratch/first"
    sleep 0.5   # what was sent a signal has ended by now
    check "end leaves $what running" runs "$survivor"
    cp "$scratch/saved.pid" "$scratch/first/xvfb.pid"
done

bash "$launcher" end "$scratch/first"
check "end ends its own server" ended "$server"
check "its display is gone" gone "$first"
check "end removes the pid file" absent "$scratch/first/xvfb.pid"
check "end removes the display's name" absent "$scratch/first/display"
check "the other server still answers" answers "$second"
bash "$launcher" end "$scratch/first"
check "a second end leaves the other server alone" answers "$second"
exit $failed
