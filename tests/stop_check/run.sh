#!/bin/bash
# Shows that a run of the real tiers ends whole, and at once, whenever it
# is stopped, and that the next run passes without any cleaning by hand.
# It makes a copy of this checkout as it would be committed, a git clone in
# build/stop-check/checkout, and there runs scripts/test.sh, or ctest alone
# for the win32 tier, once for each case below: at the case's moment the run
# gets Ctrl-C on its terminal, SIGTERM or SIGKILL (tests/stop_check/case.sh
# says what is checked then). Then a test's TIMEOUT, in a small ctest
# project of the check's own (timeout.sh), and last a whole run of
# scripts/test.sh, which must pass. Every run has a /tmp and a /dev/shm of
# its own (a mount namespace), so that what is left there is its own, and
# its processes are told from any other run's by a variable in their
# environment.
# Usage: tests/stop_check/run.sh [CASE...]   (every case by default; needs
#        root, or unprivileged user namespaces, for unshare)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source_dir="$(cd "$here/../.." && pwd)"
# shellcheck source=tests/stop_check/lib.sh
source "$here/lib.sh"
# shellcheck source=scripts/processes.sh
source "$source_dir/scripts/processes.sh"
work=$source_dir/build/stop-check
copy=$work/checkout

# name | command | moment | signal; in this order, since the first two
# need a build to stop, and the others a build to have been made.
cases=(
    "build-ctrl-c|test.sh|building|ctrl-c"
    "build-term|test.sh|building|term"
    "native-ctrl-c|test.sh|native_tests|ctrl-c"
    "fuzz-term|test.sh|fuzzing|term"
    "e2e-ctrl-c|test.sh|e2e|ctrl-c"
    "e2e-term|test.sh|e2e|term"
    "screen-ctrl-c|test.sh|screen|ctrl-c"
    "signing-ctrl-c|test.sh|signing|ctrl-c"
    "signing-term|test.sh|signing|term"
    "test-kill|test.sh|e2e|kill"
    "ctest-ctrl-c|ctest|e2e|ctrl-c"
    "ctest-term|ctest|e2e|term"
    "ctest-kill|ctest|e2e|kill"
)
names=()
for entry in "${cases[@]}"; do names+=("${entry%%|*}"); done
for wanted in "$@"; do
    [[ " ${names[*]} timeout passes " == *" $wanted "* ]] ||
        { echo "usage: run.sh [CASE...], CASE one of: ${names[*]} timeout passes" >&2; exit 2; }
done
selected() { [ $# -eq 0 ] || [[ " $* " == *" $case "* ]]; }

# In a mount namespace of its own, as root or as a user mapped to root; in
# place of the shell that runs it (a step's), so that a signal reaches it.
isolated() {
    if [ "$EUID" -eq 0 ]; then
        exec unshare --mount --propagation private "$@"
    else
        exec unshare --user --map-root-user --mount --propagation private "$@"
    fi
}

# The checkout as it would be committed: its commit, and over it every
# tracked file as it is now and every new one that is not ignored.
make_copy() {
    rm -rf "$work"
    mkdir -p "$work"
    git clone -q "$source_dir" "$copy"
    git -C "$source_dir" ls-files -z --cached --others --exclude-standard |
        while IFS= read -r -d '' file; do
            if [ -e "$source_dir/$file" ]; then
                folder=.
                [[ "$file" != */* ]] || folder=${file%/*}
                mkdir -p "$copy/$folder"
                cp -p "$source_dir/$file" "$copy/$file"
            else
                rm -f "$copy/$file"
            fi
        done
    # osslsigncode 2.5 as scripts/fetch-osslsigncode-2.5.sh unpacked it.
    if [ -d "$source_dir/build/tools" ]; then
        mkdir -p "$copy/build"
        cp -a "$source_dir/build/tools" "$copy/build/"
    fi
}

# A build to stop: none of the tiers is built.
unbuild() {
    local preset
    for preset in native native-asan fuzz win32; do rm -rf "$copy/build/$preset"; done
}

# step COMMAND...: one step, in the background, so that a signal to this
# check reaches it at once: the step then stops its run.
step() {
    "$@" &
    current=$!
    wait "$current"
}
current=""
# A step that failed, whether or not it said why.
step_failed() {
    echo "run.sh: $case ended with status $?"
    failed=1
}
# shellcheck disable=SC2317  # run by the signals' traps
stop_step() {
    [ -z "$current" ] || { kill -TERM "$current" 2>/dev/null; wait "$current"; }
}
stop_on_signals stop_step

# What the check needs, said plainly when it is not there.
# shellcheck disable=SC2317  # called through capture
try_isolated() { (isolated true) 2>&1; }
check_needs() {
    local why
    command -v script >/dev/null ||
        { echo "run.sh: cannot run: script(1) is not installed (Debian's bsdutils)" >&2; exit 1; }
    if ! capture why try_isolated; then
        echo "run.sh: cannot run: no mount namespace of its own (unshare: ${why:-failed});" \
             "it needs root or unprivileged user namespaces" >&2
        exit 1
    fi
}

check_needs
make_copy
echo "run.sh: the copy of this checkout is $copy"
for entry in "${cases[@]}"; do
    IFS='|' read -r case command moment signal <<<"$entry"
    selected "$@" || continue
    [ "$moment" != building ] || unbuild
    mkdir -p "$work/$case"
    step isolated bash "$here/case.sh" "$copy" "$work/$case" "$case" "$command" "$moment" \
        "$signal" || step_failed
done
case=timeout
if selected "$@"; then
    step isolated bash "$here/timeout.sh" "$copy/build/win32" "$work/timeout" || step_failed
fi
case=passes
if selected "$@"; then
    mkdir -p "$work/passes"
    step isolated bash "$here/passes.sh" "$copy" "$work/passes" || step_failed
fi
if [ $failed -ne 0 ]; then
    echo "run.sh: something outlived its run or was lost (see FAILED above)" >&2
    exit 1
fi
case=passes
if selected "$@"; then
    echo "run.sh: every run ended whole, and the next one passed"
else
    echo "run.sh: every run ended whole"
fi
