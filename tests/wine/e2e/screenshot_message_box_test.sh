#!/bin/bash
# With the product registered nowhere, the program warns before its dialog:
# scripts/screenshot.py must say that a message box opened in place of the
# dialog, with its own exit code, as soon as the box shows.
# Usage: screenshot_message_box_test.sh SOURCE_DIR EXE PREFIX_RESET.exe
# (WINEPREFIX set by ctest)
set -euo pipefail
source_dir="$1"
exe="$2"
reset="$3"

# What an earlier test that was killed may have left in the prefix goes first.
wine "$reset"
for root in HKLM HKCU; do
    wine reg delete "$root\\Software\\Tarvix" /f /reg:32 >/dev/null 2>&1 || true
done

status=0
# No picture is taken; were one, it would go with the session.
errors=$(/usr/bin/python3 "$source_dir/scripts/screenshot.py" "$exe" "$WINEPREFIX-session/message_box.png" 2>&1) ||
    status=$?
echo "screenshot.py: exit code $status: $errors"
if [ $status -ne 3 ] || ! grep -q 'message box titled "Tarvix Quolbe Pellwick"' <<<"$errors"; then
    echo "FAILED: the warning box was not reported as a message box in place of the dialog"
    exit 1
fi
echo "ok: the warning box reported"
