#!/bin/bash
# When Wine refuses to start the program, scripts/screenshot.py must say why
# in Wine's own words, as soon as the program has ended, rather than wait its
# whole backstop and report only that no dialog appeared. Here Wine is asked
# for a prefix of the other kind than the test's, which it refuses before it
# starts anything in it.
# Usage: screenshot_wine_refusal_test.sh SOURCE_DIR EXE OUT.png
#   (WINEPREFIX, WINEARCH set by ctest; OUT.png is never written)
set -uo pipefail
source_dir="$1"
exe="$2"
out="$3"
case "$WINEARCH" in
    win32) other=win64 ;;
    *) other=win32 ;;
esac
backstop=60   # screenshot.py's wait for a dialog that never shows

started=$SECONDS
status=0
errors=$(WINEARCH=$other /usr/bin/python3 "$source_dir/scripts/screenshot.py" "$exe" \
    "$out" 2>&1) || status=$?
took=$((SECONDS - started))
echo "screenshot.py with WINEARCH=$other: exit code $status after $took s:"
echo "$errors"
failed=0
report() { if [ "$2" = 0 ]; then echo "ok: $1"; else echo "FAILED: $1"; failed=1; fi; }
[ $status -eq 1 ]
report "exit code 1" $?
grep -qx "no dialog appeared" <<<"$errors"
report "no dialog reported" $?
grep -qF "wine: WINEARCH set to $other but" <<<"$errors"
report "Wine's refusal passed on" $?
[ $took -lt $((backstop / 2)) ]
report "the program's end noticed long before the backstop of $backstop s" $?
exit $failed
