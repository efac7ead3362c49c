#!/bin/bash
# Starts an X server (Xvfb) on a display that no other server holds, or ends
# the one it started. The server is known by the folder it was started for:
#   FOLDER/display   the display's name, e.g. :3
#   FOLDER/xvfb.pid  its process id and the process's start time
#   FOLDER/xvfb.log  its output
#   FOLDER/xvfb.socket  its socket's path and inode
# "end" ends the process only while that id still names this very server
# (the same start time, its output on this log), never a process that has
# taken its id since, nor another job's server. A server killed outright
# (SIGKILL) leaves its display's socket in /tmp/.X11-unix: "end" removes it
# while it is still that server's (FOLDER/xvfb.socket, its path and inode),
# not once another server has taken the display.
# SIGINT, SIGTERM or SIGHUP during "start" end the server it started, and
# then the script, by that signal.
# Usage: xvfb_display.sh start FOLDER [WIDTHxHEIGHTxDEPTH]   (prints the display)
#        xvfb_display.sh end FOLDER
set -euo pipefail
name=xvfb_display.sh
backstop=30   # seconds; only a server that never comes up waits this long
# shellcheck source=scripts/processes.sh
source "$(dirname "$0")/processes.sh"

usage() {
    echo "usage: $name start FOLDER [WIDTHxHEIGHTxDEPTH] | $name end FOLDER" >&2
    exit 2
}

start_server() {
    local folder="$1" screen="$2" pid started numbers input number socket inode
    mkdir -p "$folder"
    # -displayfd: the server picks a display no other server holds and writes
    # its number once it takes clients. -noreset: by default an X server
    # resets once its last client has gone, and a program that connects
    # meanwhile finds no display, ends at once and shows nothing. A
    # coprocess, not <(...), gives the pipe (processes.sh's capture says why).
    coproc xvfb { exec Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset \
        3>&1 </dev/null >"$folder/xvfb.log" 2>&1; }
    # shellcheck disable=SC2154  # coproc sets xvfb_PID
    pid=$xvfb_PID numbers=${xvfb[0]} input=${xvfb[1]}
    exec {input}>&-
    start_time "$pid" started
    echo "$pid $started" >"$folder/xvfb.pid"
    # shellcheck disable=SC2317  # run by the signals' traps
    stop_start() { end_server "$folder"; }
    stop_on_signals stop_start
    if ! read -r -t "$backstop" number <&"$numbers"; then
        echo "$name: the X server did not start within $backstop s; its log:" >&2
        cat "$folder/xvfb.log" >&2
        end_server "$folder"
        exit 1
    fi
    exec {numbers}<&-
    socket=/tmp/.X11-unix/X$number
    capture inode stat -c %i "$socket" 2>/dev/null || true
    echo "$socket $inode" >"$folder/xvfb.socket"
    echo ":$number" >"$folder/display"
    echo ":$number"
}

# The socket that the server left, once it has gone without removing it.
remove_stale_socket() {
    local folder=$1 socket inode now=""
    [ -f "$folder/xvfb.socket" ] && read -r socket inode <"$folder/xvfb.socket" || return 0
    capture now stat -c %i "$socket" 2>/dev/null || true
    if [ -n "$inode" ] && [ "$now" = "$inode" ]; then
        rm -f "$socket"
    fi
}

end_server() {
    local folder="$1" pid started log output=""
    [ -f "$folder/xvfb.pid" ] || return 0
    read -r pid started <"$folder/xvfb.pid" || return 0
    capture log readlink -f "$folder/xvfb.log"
    capture output readlink "/proc/$pid/fd/1" 2>/dev/null || true
    if process_is "$pid" "$started" && [ "$output" = "$log" ]; then
        kill "$pid" 2>/dev/null || true
        # Its display is free once it has gone.
        local deadline=$((SECONDS + 10))
        while process_is "$pid" "$started" && [ $SECONDS -lt $deadline ]; do
            sleep 0.1
        done
    fi
    process_is "$pid" "$started" || remove_stale_socket "$folder"
    rm -f "$folder/xvfb.pid" "$folder/display" "$folder/xvfb.socket"
}

[ $# -ge 2 ] || usage
case "$1" in
    start)
        [ $# -le 3 ] || usage
        screen="${3:-1280x1024x24}"
        [[ "$screen" =~ ^[1-9][0-9]*x[1-9][0-9]*x(8|16|24|32)$ ]] ||
            { echo "$name: the screen is WIDTHxHEIGHTxDEPTH, not \"$screen\"" >&2; exit 2; }
        start_server "$2" "$screen"
        ;;
    end)
        [ $# -eq 2 ] || usage
        end_server "$2"
        ;;
    *) usage ;;
esac
