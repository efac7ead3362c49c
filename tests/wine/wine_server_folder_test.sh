#!/bin/bash
# scripts/wine_server_folder.sh: the folder that a prefix's Wine server
# keeps under TMPDIR is read from the prefix, and removed, only when the
# prefix names one of Wine's own form; run.sh and benchmark.sh remove it
# after each run. A scratch TMPDIR of the test's own stands in for /tmp.
# Usage: wine_server_folder_test.sh SOURCE_DIR SCRATCH
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: wine_server_folder_test.sh SOURCE_DIR SCRATCH" >&2; exit 2; }
# shellcheck source=scripts/wine_server_folder.sh
source "$1/scripts/wine_server_folder.sh"
scratch=$2
rm -rf "$scratch"
mkdir -p "$scratch"
trap 'rm -rf "$scratch"' EXIT
export TMPDIR=$scratch/tmp
failed=0

# what | the prefix's wineserver file (printf format; "none" for no file) |
# the folder it names, made beforehand | the path read | the folder after
cases=(
    "a name of Wine's form|wine-Ab12Cd\n|wine-Ab12Cd|$TMPDIR/wine-Ab12Cd|removed"
    "the same, with no newline|wine-Ab12Cd|wine-Ab12Cd|$TMPDIR/wine-Ab12Cd|removed"
    "no wineserver file|none|wine-Ab12Cd||kept"
    "an empty file|\n|wine-Ab12Cd||kept"
    "a name of another form|wine-Ab12Cd-x\n|wine-Ab12Cd-x||kept"
    "a path that leaves TMPDIR|../wine-Ab12Cd\n|wine-Ab12Cd||kept"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r what content made expected after <<<"$entry"
    prefix=$scratch/prefix
    rm -rf "$prefix" "$TMPDIR"
    mkdir -p "$prefix" "$TMPDIR/$made"
    # shellcheck disable=SC2059  # the table's content is the format
    [ "$content" = none ] || printf "$content" >"$prefix/wineserver"
    # The callers' own name for it, which the function must not hide.
    folder="not read"
    wine_server_folder "$prefix" folder
    remove_wine_server_folder "$prefix"
    state=kept
    [ -e "$TMPDIR/$made" ] || state=removed
    if [ "$folder" = "$expected" ] && [ "$state" = "$after" ]; then
        echo "ok: $what: '$folder', the folder $state"
    else
        echo "FAILED: $what: '$folder' (not '$expected'), the folder $state (not $after)"
        failed=1
    fi
done
exit $failed
