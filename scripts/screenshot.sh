#!/bin/bash
# Starts the utility under Wine on the current X display, waits until the X
# server shows its dialog painted and saves that picture of it. Ends with
# exit code 3 when the program shows one of its message boxes in place of
# the dialog (e.g. the product is not registered in the prefix).
# Usage: screenshot.sh EXE OUT.png. WINEPREFIX and DISPLAY are the caller's.
# SIGINT, SIGTERM or SIGHUP end the program it started, and then the script,
# by that signal.
set -euo pipefail
# shellcheck source=scripts/processes.sh
source "$(dirname "$0")/processes.sh"
exe="$1"
out="$2"
backstop=60   # seconds; only a dialog that never shows or paints waits this long

# Detached from our output, so that nothing waits on it once we are gone:
# Wine's own output goes to a file, whose end says why no window came (a
# prefix of the other kind than WINEARCH asks for, a file that is no program).
# That file and the captures lie beside the picture, under names of their own
# that the next run takes again: a run killed outright leaves nothing that
# piles up.
wine_output="${out%.png}.wine-output.log"
shot="${out%.png}.capture.png"
wine "$exe" </dev/null >"$wine_output" 2>&1 &
program=$!
trap 'kill $program 2>/dev/null || true; wait $program 2>/dev/null || true; rm -f "$shot" "$wine_output"' EXIT
exit_on_signals

# The windows whose title, as xwininfo quotes it, holds $1, one id a line.
windows_titled() { xwininfo -root -tree 2>/dev/null | grep -F "$1" | awk '{print $1}'; }
# A window of this program whose title, as xwininfo quotes it, holds $1:
# another Wine prefix may show the same windows on the same display. Wine
# marks each X window with its process's pid, which is the one started here
# (the wine script execs the loader).
ours() {
    local id ids
    capture_lines ids windows_titled "$1" || true
    for id in "${ids[@]}"; do
        if xprop -id "$id" _NET_WM_PID 2>/dev/null | grep -qw "$program"; then
            echo "$id"
            return
        fi
    done
}
dialog_title='"Tarvix Quolbe - '
# The program's own message boxes have its name as their whole title. One
# that shows before the dialog waits for a click that no one here gives.
box_title='"Tarvix Quolbe Pellwick"'
box_shown() {
    local box
    capture box ours "$box_title"
    [ -n "$box" ] && xwininfo -id "$box" 2>/dev/null | grep -q "Map State: IsViewable"
}

# Wine paints into memory of its own and hands the pixels to the X server
# later, control by control, so a window that exists may still show nothing,
# or only part of the dialog. What is captured is what counts: the capture is
# taken again until every part of the dialog shows in it, each part in the
# place the dialog template gives it (dialog units scaled to the picture,
# 393 x 148 of them): the white ground in the corners, the logo, the status
# line, the radio buttons, the note and the push buttons. Any part not yet
# painted shows as the ground alone (a region with no dark pixel) or as the
# X server's unpainted background (a region with no white), so a region
# whose mean grey lies between the two shows that part drawn. The status
# line's text is set before the dialog is shown, so it is never painted with
# its placeholder.
mean() { convert "$shot" -crop "$1" +repage -colorspace Gray -format '%[fx:mean]' info:; }
pixel() { convert "$shot" -format "%[hex:p{$1}]" info:; }
within() { awk "BEGIN { exit !($1 > $2 && $1 < $3) }"; }
unpainted() {
    local size width height
    capture size convert "$shot" -format '%w %h' info: || { echo "no picture"; return; }
    width=${size% *}
    height=${size#* }
    # A region of the template, in dialog units: x y width height.
    # shellcheck disable=SC2317  # called through capture
    region() {
        awk -v w="$width" -v h="$height" -v x="$1" -v y="$2" -v cx="$3" -v cy="$4" \
            'BEGIN { printf "%dx%d+%d+%d", cx * w / 393, cy * h / 148, x * w / 393, y * h / 148 }'
    }
    # part X Y WIDTH HEIGHT LOW HIGH NAME: NAME, unless the mean grey of that
    # region lies between LOW and HIGH.
    part() {
        local area grey
        capture area region "$1" "$2" "$3" "$4" || true
        capture grey mean "$area" || true
        within "$grey" "$5" "$6" || echo "$7"
    }
    local at colour
    for at in "2,2" "2,$((height - 3))" "$((width - 3)),$((height - 3))" "$((width - 3)),2"; do
        capture colour pixel "$at" || true
        [ "$colour" = "FFFFFF" ] || echo "ground at $at"
    done
    part 7 7 27 27 0.05 0.95 "logo"
    part 47 13 322 18 0.5 0.99 "status line"
    part 47 44 340 37 0.5 0.99 "radio buttons"
    part 47 89 340 26 0.5 0.99 "note"
    part 138 120 140 18 0.3 0.98 "push buttons"
}
# What is not painted yet, on one line.
missing_parts() { unpainted | paste -sd, -; }

# Until the dialog shows painted: the window is looked for until it exists,
# and captured until every part shows; a message box ends the wait.
window=""
missing="the whole dialog"
deadline=$((SECONDS + backstop))
while [ $SECONDS -lt $deadline ]; do
    if box_shown; then
        echo "a message box titled $box_title opened in place of the dialog" >&2
        exit 3
    fi
    [ -n "$window" ] || capture window ours "$dialog_title" || true
    if [ -n "$window" ] && import -window "$window" "$shot" 2>/dev/null; then
        capture missing missing_parts
        [ -z "$missing" ] && break
    elif [ -z "$window" ]; then
        # A program that has ended shows no window any more.
        kill -0 "$program" 2>/dev/null || break
        sleep 0.1
    fi
done

# The last lines of Wine's output, after what the program did.
wine_said() {
    if kill -0 "$program" 2>/dev/null; then
        echo "no window of the program within $backstop s; the end of Wine's output:"
    else
        echo "the program ended without a window; the end of Wine's output:"
    fi
    if [ -s "$wine_output" ]; then
        tail -n 10 "$wine_output" | sed 's/^/    /'
    else
        echo "    (nothing)"
    fi
}
if [ -z "$window" ]; then
    { echo "no dialog appeared"; wine_said; } >&2
    exit 1
fi
if [ -n "$missing" ]; then
    echo "the dialog was not painted in time; not painted: $missing" >&2
    exit 1
fi
cp --no-preserve=mode "$shot" "$out"
