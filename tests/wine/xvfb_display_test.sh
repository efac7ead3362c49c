#!/bin/bash
# shellcheck disable=SC2317  # the checks' functions run through check
# scripts/xvfb_display.sh: two servers started side by side get displays of
# their own that answer, and "end" ends the server it started and nothing
# else: not a process whose id the pid file holds, and not even its own
# server once the pid file names another start of it (a reused id).
# It looks only at its own servers: once one has ended, its display's
# number may be another run's, so a client of its own tells that the
# display has gone, and the display of the one it kills outright stays
# locked by a process of its own until it has looked.
# Usage: xvfb_display_test.sh SOURCE_DIR
set -euo pipefail
launcher="$1/scripts/xvfb_display.sh"
scratch=$(mktemp -d)
stranger=""
client=""
holder=""
# Ends its own servers, also when the test is stopped midway: then the
# first one's pid file may name another process, and ctest, which reads the
# test's output, may have gone already.
cleanup() {
    trap '' PIPE
    set +e
    [ ! -f "$scratch/saved.pid" ] || cp "$scratch/saved.pid" "$scratch/first/xvfb.pid"
    bash "$launcher" end "$scratch/first"
    bash "$launcher" end "$scratch/second"
    bash "$launcher" end "$scratch/third"
    [ -z "$stranger" ] || kill "$stranger" 2>/dev/null
    [ -z "$client" ] || kill "$client" 2>/dev/null
    if [ -n "$holder" ]; then
        # The lock is still this test's while it names the holder.
        [ "$(tr -d ' ' <"$lock" 2>/dev/null)" != "$holder" ] || rm -f "$lock"
        kill "$holder" 2>/dev/null
    fi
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
# Running, not a zombie that no one has reaped yet.
runs() { [ -e "/proc/$1/stat" ] && [ "$(awk '{ print $3 }' "/proc/$1/stat")" != Z ]; }
ended() { ! runs "$1"; }
differ() { [ "$1" != "$2" ]; }
absent() { [ ! -e "$1" ]; }

first=$(bash "$launcher" start "$scratch/first")
second=$(bash "$launcher" start "$scratch/second" 640x480x24)
check "the first display answers" answers "$first"
# A client that stays until its display goes away.
DISPLAY="$first" xprop -root -spy _NET_ACTIVE_WINDOW >/dev/null 2>&1 &
client=$!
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
sleep 0.5   # the client has seen its display go by now
check "its display is gone: its client has ended" ended "$client"
check "end removes the pid file" absent "$scratch/first/xvfb.pid"
check "end removes the display's name" absent "$scratch/first/display"
check "the other server still answers" answers "$second"
bash "$launcher" end "$scratch/first"
check "a second end leaves the other server alone" answers "$second"

# A server killed outright leaves its socket, which end removes: the file
# that was its own, whatever may hold the display's name by then. Before
# the kill, the display's lock file is made to name a process of this
# test's own that lives on: no other X server, which would take the display
# of a dead lock's process and its socket with it, takes this one meanwhile.
bash "$launcher" start "$scratch/third" >/dev/null
read -r server _ <"$scratch/third/xvfb.pid"
read -r socket inode <"$scratch/third/xvfb.socket"
lock=/tmp/.X${socket##*/X}-lock
sleep 300 &
holder=$!
new_lock=$(mktemp "$lock.XXXXXX")
printf '%10d\n' "$holder" >"$new_lock"
mv -f "$new_lock" "$lock"
kill -KILL "$server"
sleep 0.5
check "a killed server leaves its socket" [ "$(stat -c %i "$socket" 2>/dev/null)" = "$inode" ]
bash "$launcher" end "$scratch/third"
not_its_socket() { [ "$(stat -c %i "$1" 2>/dev/null)" != "$2" ]; }
check "end removes the socket of its killed server" not_its_socket "$socket" "$inode"
exit $failed
