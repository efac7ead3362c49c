#!/bin/bash
# shellcheck disable=SC2317  # the folders' makers run through the table
# tests/wine/wine_prefix.sh touches only what its own start made: a prefix
# of anyone else's, such as a user's ~/.wine, and a folder beside it named
# as the script's session or kept logs would be, are left as they are by
# end, and start refuses to take them; a prefix that start made (it bears
# start's mark) end removes. Nothing here runs Wine.
# Usage: prefix_ownership_test.sh SOURCE_DIR SCRATCH
set -euo pipefail
script="$1/tests/wine/wine_prefix.sh"
scratch=${2:?}
rm -rf "$scratch"
mkdir -p "$scratch/home"
trap 'rm -rf "$scratch"' EXIT
failed=0
check() {
    local what="$1"
    shift
    if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failed=1; fi
}

# A folder of a user's own, with what such a folder holds.
user_folder() { mkdir -p "$1"; echo "the user's" >"$1/system.reg"; }
# A prefix as start left it when its run was stopped: the mark, and Wine's files.
started_prefix() { mkdir -p "$1"; echo "made by wine_prefix.sh start" >"$1/.wine_prefix.sh"; : >"$1/system.reg"; }

prefix=$scratch/home/.wine
# what | the folder made first | made by | the command | its status | the folder after
cases=(
    "end leaves a user's prefix|$prefix|user_folder|end|0|kept"
    "start refuses a user's prefix|$prefix|user_folder|start|1|kept"
    "start refuses a user's folder named as the session|$prefix-session|user_folder|start|1|kept"
    "start refuses a user's folder named as the kept logs|$prefix-logs|user_folder|start|1|kept"
    "end leaves a user's folder named as the session|$prefix-session|user_folder|end|0|kept"
    "end removes a prefix that start made|$prefix|started_prefix|end|0|removed"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r what folder maker action expected after <<<"$entry"
    rm -rf "${scratch:?}/home"
    mkdir -p "$scratch/home"
    "$maker" "$folder"
    arguments=("$action" "$prefix")
    [ "$action" = end ] || arguments+=("$scratch/no-keeper.exe")
    status=0
    output=$(WINEARCH=win32 WINEDEBUG=-all bash "$script" "${arguments[@]}" 2>&1) || status=$?
    echo "-- $what: status $status: $output"
    check "$what: status $expected" [ "$status" -eq "$expected" ]
    if [ "$after" = kept ]; then
        check "$what: the folder and its file are there" grep -qx "the user's" "$folder/system.reg"
    else
        check "$what: the folder is gone" [ ! -e "$folder" ]
    fi
    if [ "$action" = start ]; then
        check "$what: it says why" grep -q "was not made by wine_prefix.sh start" <<<"$output"
    fi
done
exit $failed
