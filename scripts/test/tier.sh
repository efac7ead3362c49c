#!/bin/bash
# One tier of scripts/test.sh: configures, builds and tests one preset, with
# its output in the preset's build folder:
#   build/PRESET/build-output.log  the configure and build steps, then the
#                                  line "tier.sh: Total Tests: N"
#   build/PRESET/ctest-output.log  ctest's output
# scripts/test.sh starts it as the leader of a session of its own and ends
# that session's process group whole; the tier also ends it once
# scripts/test.sh has gone without doing so (killed outright), so that no
# tier outlives the run.
# Exit status: 0 once ctest has run, whatever its tests did; 3 when the
# configure step failed; 4 when the build failed.
# Usage: tier.sh PRESET
set -euo pipefail
name=tier.sh
cd "$(dirname "$0")/../.."
# shellcheck source=scripts/processes.sh
source scripts/processes.sh
[ $# -eq 1 ] || { echo "usage: $name PRESET" >&2; exit 2; }
preset=$1
build_log=build/$preset/build-output.log
ctest_log=build/$preset/ctest-output.log

# Ends the tier's group once the process that started the tier has gone.
watch_parent() {
    local parent=$1 started
    start_time "$parent" started
    while process_is "$parent" "$started"; do
        sleep 1
    done
    kill -TERM -- "-$$"
}

mkdir -p "build/$preset"
rm -f "$ctest_log"
exec >"$build_log" 2>&1
watch_parent "$PPID" </dev/null >/dev/null 2>&1 &
watcher=$!
trap 'kill $watcher 2>/dev/null || true' EXIT
# The build's own temporary files, in the build folder: a tool that leaves
# some behind leaves them here, where the next build of the tier removes
# them, not in /tmp.
rm -rf "build/$preset/tmp"
mkdir "build/$preset/tmp"
TMPDIR=$PWD/build/$preset/tmp cmake --preset "$preset" || exit 3
TMPDIR=$PWD/build/$preset/tmp cmake --build --preset "$preset" || exit 4
test_count() { ctest --preset "$preset" -N | grep -E '^Total Tests: [0-9]+$'; }
count=""
capture count test_count || true
echo "$name: $count"
ctest --preset "$preset" >"$ctest_log" 2>&1 || true
