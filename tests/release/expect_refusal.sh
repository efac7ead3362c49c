#!/bin/bash
# Runs a check that must refuse what it is given: passes only when the check
# ends with an error and its output holds the refusal, an extended regular
# expression matched across lines. A check that printed the refusal and
# still passed would let the real program through.
# Usage: expect_refusal.sh REFUSAL COMMAND [ARGUMENT...]
set -uo pipefail
name=expect_refusal.sh
[ $# -ge 2 ] || { echo "usage: $name REFUSAL COMMAND [ARGUMENT...]" >&2; exit 2; }
refusal=$1
shift
output=$("$@" 2>&1)
status=$?
printf '%s\n' "$output"
if [ $status -eq 0 ]; then
    echo "$name: the check passed; it had to refuse: $refusal"
    exit 1
fi
if ! grep -qzE -- "$refusal" <<<"$output"; then
    echo "$name: the check failed (exit code $status), but not with the refusal: $refusal"
    exit 1
fi
echo "$name: refused as it must (exit code $status)"
