#!/bin/bash
# The open dialog as the X server shows it: a picture kept in the build
# folder, checked for its white ground, its logo and its texts.
# Usage: screenshot_test.sh SOURCE_DIR EXE OUT.png PREFIX_RESET.exe
# (WINEPREFIX set by ctest)
set -euo pipefail
# shellcheck source=scripts/processes.sh
source "$1/scripts/processes.sh"
source_dir="$1"
exe="$2"
out="$3"
reset="$4"
guid='{5C1F0B72-3E9A-4A07-B2D4-71E6C0F38D5B}'
clients="HKCU\\Software\\Tarvix\\Update\\Clients\\$guid"
state="HKCU\\Software\\Tarvix\\Update\\ClientState\\$guid"

# What an earlier test that was killed may have left in the prefix goes first.
wine "$reset"
wine reg add "$clients" /v pv /d 4.2.0.17 /f >/dev/null
wine reg add "$state" /v ap /d 1.1-beta /f >/dev/null
trap 'wine reg delete "HKCU\\Software\\Tarvix" /f >/dev/null 2>&1 || true' EXIT
# Stopped, the test leaves the registry to the prefix's end: a Wine started
# now would start the prefix's server again while it is being ended.
# shellcheck disable=SC2317  # run by the signals' traps
leave_registry() { trap - EXIT; }
stop_on_signals leave_registry

rm -f "$out"
bash "$source_dir/scripts/screenshot.sh" "$exe" "$out"
echo "screenshot: $out"

# shellcheck disable=SC2317  # called through capture
mean() { convert "$out" -crop "$1" +repage -colorspace Gray -format '%[fx:mean]' info:; }
# shellcheck disable=SC2317  # called through capture
pixel() { convert "$out" -format "%[hex:p{$1}]" info:; }
size="" colour="" grey=""
capture size convert "$out" -format '%w %h' info:
width=${size% *}
height=${size#* }
failed=0
check() { if awk "BEGIN { exit !($2) }"; then echo "ok: $1"; else echo "FAILED: $1 ($2)"; failed=1; fi; }

# The ground is pure white at the corners, where no control stands.
for at in "2,$((height - 3))" "$((width - 3)),$((height - 3))" "$((width - 3)),2"; do
    capture colour pixel "$at"
    check "white ground at $at" "\"$colour\" == \"FFFFFF\""
done
# The logo at the top left is no blank square.
capture grey mean "60x60+0+0" || true
check "logo at top left" "$grey < 0.95"
# The status line, the radio buttons and the note carry dark text.
capture grey mean "$((width * 6 / 10))x$((height * 6 / 10))+$((width / 4))+$((height / 20))" || true
check "texts drawn" "$grey < 0.985"
# The push buttons stand at the bottom centre.
capture grey mean "$((width / 3))x$((height / 8))+$((width / 3))+$((height * 8 / 10))" || true
check "buttons drawn" "$grey < 0.97"
exit $failed
