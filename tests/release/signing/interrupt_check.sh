#!/bin/bash
# Shows that nothing of the signing tests outlives their ctest run, however
# it ends, and that a run after one killed by SIGKILL passes and removes
# what that one left. It runs the real signing tests of a win32 build
# (ctest -R '^release_sign|^release_attach') and ends the run:
#   interrupt  SIGINT to ctest's process group, as Ctrl-C sends it, at a few
#              moments: while the tests make their PKI and copies, while
#              they sign and stamp, while the long tables run;
#   terminate  SIGTERM to ctest alone;
#   timeout    a test whose time runs out stops itself before ctest's
#              TIMEOUT (--stop-time shortens the TIMEOUT,
#              QUOLBE_SIGNING_BUDGET the test's own time);
#   kill       a test that ctest kills at its TIMEOUT (SIGKILL to the
#              test's processes), and SIGKILL to every process of the run;
#              each is followed by a run that must pass.
# After each, it lists what is left of the run: its processes (the test
# scripts, release.sh, openssl, osslsigncode, the time-stamp servers,
# SoftHSM's users), what is in /tmp and /dev/shm, and the keys, secrets and
# run folders in the build folder. It looks at its own run alone: it runs
# in a mount namespace of its own, with /tmp and /dev/shm empty and private
# (unshare; as root, or through a user namespace), and counts as the run's
# the processes that name the build's signing folder in their command line
# or environment. Each check prints ok: or FAILED: lines.
# Usage: tests/release/signing/interrupt_check.sh [BUILD_DIR [CHECK...]]
#   BUILD_DIR  build/win32 by default, built with the win32 preset
#   CHECK      interrupt, terminate, timeout, kill_at_timeout or kill: runs
#              only the cases of the checks named, once for each time it is
#              named (every case once by default)
set -euo pipefail
name=interrupt_check.sh
here=$(cd "$(dirname "$0")" && pwd)
all_checks=("interrupt 3" "interrupt 12" "interrupt 30" "terminate 15" timeout kill_at_timeout kill)
usage() {
    echo "usage: $name [BUILD_DIR [CHECK...]]   (CHECK: interrupt, terminate, timeout," \
         "kill_at_timeout or kill)" >&2
    exit 2
}
checks=()
for wanted in "${@:2}"; do
    before=${#checks[@]}
    for check in "${all_checks[@]}"; do
        [ "${check%% *}" != "$wanted" ] || checks+=("$check")
    done
    [ ${#checks[@]} -gt "$before" ] || usage
done
[ ${#checks[@]} -gt 0 ] || checks=("${all_checks[@]}")
build=$(cd "${1:-$here/../../../build/win32}" 2>/dev/null && pwd) || {
    echo "$name: no build folder ${1:-build/win32}: build the win32 preset first" >&2
    exit 2
}
if [ ! -f "$build/CTestTestfile.cmake" ] || [ ! -f "$build/shipped/QuolbeChannel.exe" ]; then
    echo "$name: $build is no win32 build: build the win32 preset first" >&2
    exit 2
fi
work=$build/tests/release/signing
tests='^release_sign|^release_attach'

# A private /tmp and /dev/shm: whatever is in them is this run's.
if [ "${QUOLBE_INTERRUPT_CHECK_PRIVATE:-}" != yes ]; then
    namespace=(unshare --mount --propagation private)
    [ "$(id -u)" -eq 0 ] || namespace+=(--map-root-user)
    exec "${namespace[@]}" env QUOLBE_INTERRUPT_CHECK_PRIVATE=yes bash "$0" "$build" "${@:2}"
fi
mount -t tmpfs -o mode=1777 tmpfs /tmp
mount -t tmpfs -o mode=1777 tmpfs /dev/shm
grace=10   # seconds for everything to end after the signal

# The processes of the run: ctest, and every process whose command line or
# environment names the signing folder, each with its first arguments
# (left_running: the line shortened).
ctest_pid=""
left_running() { run_processes | cut -c1-150; }
run_processes() {
    local process pid arguments environment
    for process in /proc/[0-9]*; do
        pid=${process#/proc/}
        if [ "$pid" = "$$" ] || [ "$pid" = "$BASHPID" ]; then continue; fi
        { mapfile -d '' arguments <"$process/cmdline"; } 2>/dev/null || continue
        [ ${#arguments[@]} -gt 0 ] || continue
        if [ "$pid" != "$ctest_pid" ] && [[ " ${arguments[*]} " != *"$work/"* ]]; then
            { mapfile -d '' environment <"$process/environ"; } 2>/dev/null || continue
            [[ " ${environment[*]} " == *" QUOLBE_SIGNING_RUN=$work/"* ]] || continue
        fi
        echo "$pid ${arguments[*]:0:4}"
    done
}
# The programs that run, counted, on one line.
names() { left_running | awk '{ sub(".*/", "", $2); print $2 }' | sort | uniq -c | xargs; }
nothing_running() { [ -z "$(left_running)" ]; }

# What the run left in the build folder (the release kept for the tests
# that use it, signing/signed/, is no secret), and in /tmp and /dev/shm.
left_files() {
    find "$work" -mindepth 1 -maxdepth 1 ! -name signed -printf '    %p\n' 2>/dev/null || true
    find "$work" \( -name '*.key' -o -name '*.p12' -o -name password -o -name pin \
        -o -name token -o -name 'release-secret.*' \) -printf '    a key or secret: %p\n' 2>/dev/null |
        sed -n '1,8p' || true
    find /tmp /dev/shm -mindepth 1 -maxdepth 1 -printf '    %p\n'
}

wait_for() {
    local seconds=$1 deadline
    shift
    deadline=$((SECONDS + seconds))
    until "$@"; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.2
    done
}

# report HOW SINCE WHAT: ok when nothing of the run is left within the
# grace after SINCE (in SECONDS), the moment of WHAT.
report() {
    local how=$1 since=$2 what=$3 status=0 left
    if wait_for "$grace" nothing_running; then
        echo "ok: $how: nothing left running, $((SECONDS - since)) s after $what"
    else
        echo "FAILED: $how: left running after $grace s:"
        left_running | sed 's/^/    /'
        status=1
    fi
    left=$(left_files)
    if [ -z "$left" ]; then
        echo "ok: $how: no key, secret, run folder or lock in the build folder, nothing in /tmp or /dev/shm"
    else
        echo "FAILED: $how: left:"
        echo "$left"
        status=1
    fi
    return $status
}

# start_run TESTS [CTEST OPTION...]: the ctest of the tests that TESTS
# matches, as a job of its own, as a shell runs a command in the
# foreground, with run_environment added; sets ctest_pid, and started (in
# SECONDS).
run_environment=()
start_run() {
    local selected=$1
    shift
    started=$SECONDS
    set -m
    env "${run_environment[@]}" ctest --test-dir "$build" -R "$selected" -j 14 \
        --output-on-failure "$@" >"$log" 2>&1 &
    ctest_pid=$!
    set +m
}

# End what a failed check left: every process of the run, by its id.
clean_up() {
    local pid
    for pid in $(left_running | awk '{ print $1 }'); do kill -KILL "$pid" 2>/dev/null || true; done
    wait_for 5 nothing_running || true
}
log=$build/interrupt_check-ctest.log
trap 'clean_up; rm -f "$log"' EXIT
keep_log() {
    cp "$log" "$build/interrupt_check-$1.log"
    echo "    (ctest's output: $build/interrupt_check-$1.log)"
}
ctest_line() { grep -E "Test +#[0-9]+: $1 " "$log" || echo "(no line for $1)"; }
# test_wrote_since SIZE: a test has written a check's line since the log
# (of ctest -V) was SIZE bytes long.
test_wrote_since() { tail -c +$(($1 + 1)) "$log" | grep -qE '^[0-9]+: (ok|FAILED): '; }
# signing: a release.sh of the run runs: its test is past its start, its
# keys made, and not near its end.
signing() { run_processes | grep -qE '^[0-9]+ [^ ]+ [^ ]*/scripts/release\.sh( |$)'; }
# mid_run: some test's run folder is there (run_signing_test.sh marks it).
mid_run() { compgen -G "$work/*/.signing-run" >/dev/null; }

# hold_run SIGNAL [test]: SIGSTOP or SIGCONT to every process of the run
# but ctest (with test: to the test's own, which run_signing_test.sh marks
# in their environment, not itself), until none is left that has not had
# it (a process may start another as it is stopped).
hold_run() {
    local signal=$1 which=${2:-} pid held=" " more=yes
    while [ -n "$more" ]; do
        more=""
        for pid in $(left_running | awk '{ print $1 }'); do
            if [ "$pid" = "$ctest_pid" ] || [[ $held == *" $pid "* ]]; then continue; fi
            if [ -n "$which" ] &&
                ! grep -qzF "QUOLBE_SIGNING_RUN=$work/" "/proc/$pid/environ" 2>/dev/null; then
                continue
            fi
            kill -"$signal" "$pid" 2>/dev/null || true
            held+="$pid "
            more=yes
        done
    done
}

check_interrupt() {
    local moment=$1 stopped_at status=0
    start_run "$tests"
    sleep "$moment"
    echo "running after $moment s: $(names)"
    stopped_at=$SECONDS
    kill -INT -- "-$ctest_pid"
    wait "$ctest_pid" 2>/dev/null || true
    report "SIGINT to ctest's process group after $moment s" "$stopped_at" "the signal" || status=1
    keep_log "interrupt-$moment"
    return $status
}

# SIGTERM to ctest alone ends ctest and nothing else: its tests' output,
# which ctest read, has no reader from then on. It comes as a test writes
# (ctest -V shows it), so that a test meets that at once.
check_terminate() {
    local moment=$1 stopped_at status=0 size
    start_run "$tests" -V
    sleep "$moment"
    size=$(stat -c %s "$log")
    wait_for 20 test_wrote_since "$size" ||
        echo "(no test wrote a line within 20 s after $moment s)"
    echo "running after $((SECONDS - started)) s, as a test writes: $(names)"
    stopped_at=$SECONDS
    kill -TERM "$ctest_pid"
    wait "$ctest_pid" 2>/dev/null || true
    report "SIGTERM to ctest alone after $moment s" "$stopped_at" "the signal" || status=1
    keep_log "terminate-$moment"
    return $status
}

# A test whose own time (12 s) runs out before its TIMEOUT (40 s from now)
# stops itself, cleans up and fails; ctest does not have to kill it.
# However fast the test is, its time runs out mid-run: once it signs, the
# test's own processes are held (SIGSTOP), not run_signing_test.sh, until
# that says it is out of time; they then go on (SIGCONT), and meet its
# SIGTERM as they would have.
check_timeout() {
    local test=release_signing_inputs line status=0
    run_environment=(QUOLBE_SIGNING_BUDGET=12)
    start_run "^$test\$" -V --stop-time "$(date -d '+40 sec' +%H:%M:%S)"
    run_environment=()
    if wait_for 10 signing; then
        hold_run STOP test
        echo "the test held as it signs, $((SECONDS - started)) s in: $(names)"
        wait_for 20 grep -q "run_signing_test.sh: out of time after 12 s" "$log" || true
        hold_run CONT test
    fi
    wait "$ctest_pid" 2>/dev/null || true
    local ended=$SECONDS
    line=$(ctest_line "$test")
    echo "ctest: $line"
    if [[ $line == *Timeout* ]] || ! grep -q "run_signing_test.sh: out of time after 12 s" "$log"; then
        echo "FAILED: a test out of its own time: it did not stop itself before its TIMEOUT"
        status=1
    else
        echo "ok: a test out of its own time stopped itself after 12 s, before its TIMEOUT"
    fi
    report "a test out of its own time" "$ended" "ctest ended" || status=1
    keep_log timeout
    return $status
}

# the_next_run_passes TESTS: after a run killed by SIGKILL, the next run
# of the same tests passes, removes what the killed one left, and leaves
# nothing.
the_next_run_passes() {
    local status=0
    start_run "$1" -V
    wait "$ctest_pid" 2>/dev/null || true
    local ended=$SECONDS
    grep -E "^[0-9]+: run_signing_test.sh: (ending|removing) " "$log" | sed 's/^/    /' || true
    if grep -qE '^100% tests passed' "$log" && grep -q "removing what an earlier run" "$log"; then
        echo "ok: the next run passes: $(grep -E '^100% tests passed' "$log"), and removed what the killed one left"
    else
        echo "FAILED: the next run: $(grep -E '^[0-9]+% tests passed' "$log" || echo 'no summary')," \
             "or it did not say it removed what the killed run left"
        status=1
    fi
    report "the next run" "$ended" "ctest ended" || status=1
    return $status
}

# ctest kills a test at its TIMEOUT (30 s from now) with SIGKILL, which no
# script sees: its run folder and secret folder stay until its next run.
# However fast the test is, it is mid-run then: once it signs, every
# process of it is held (SIGSTOP) until ctest has killed it, and whatever
# ctest did not kill goes on (SIGCONT).
check_kill_at_timeout() {
    local test=release_signing_inputs line status=0
    start_run "^$test\$" --stop-time "$(date -d '+30 sec' +%H:%M:%S)"
    if wait_for 25 signing; then
        hold_run STOP
        echo "held as it signs, $((SECONDS - started)) s in: $(names)"
    else
        echo "FAILED: $test did not start signing within 25 s: ctest's TIMEOUT may come after its end"
        status=1
    fi
    wait "$ctest_pid" 2>/dev/null || true
    hold_run CONT
    line=$(ctest_line "$test")
    echo "ctest: $line"
    [[ $line == *Timeout* ]] || { echo "FAILED: ctest did not stop the test at its TIMEOUT"; status=1; }
    echo "left by the TIMEOUT's SIGKILL, for the next run to remove:"
    left_running | sed 's/^/    /'
    left_files
    keep_log kill-at-timeout
    the_next_run_passes "^$test\$" || status=1
    keep_log after-kill-at-timeout
    return $status
}

# SIGKILL to ctest and every process of the run at once, 20 s in, while a
# test has its run folder.
check_kill() {
    local status=0 pid
    start_run "$tests"
    sleep 20
    wait_for 10 mid_run || echo "(no test had its run folder within 30 s)"
    echo "running after $((SECONDS - started)) s: $(names)"
    kill -KILL -- "-$ctest_pid" 2>/dev/null || true
    for pid in $(left_running | awk '{ print $1 }'); do kill -KILL "$pid" 2>/dev/null || true; done
    wait "$ctest_pid" 2>/dev/null || true
    wait_for 5 nothing_running || true
    echo "left by the SIGKILL, for the next run to remove:"
    left_running | sed 's/^/    /'
    left_files
    keep_log kill
    the_next_run_passes "$tests" || status=1
    keep_log after-kill
    return $status
}

failed=0
for check in "${checks[@]}"; do
    echo "$name: ${check}..."
    # shellcheck disable=SC2086 # the check and its moment
    check_$check || failed=1
    clean_up
done
if [ $failed -ne 0 ]; then
    echo "$name: something outlived its run, or the run after a kill failed (see FAILED above)" >&2
    exit 1
fi
echo "$name: nothing outlived any of the runs, and each run after a kill passed"
