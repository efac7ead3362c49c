#!/bin/bash
# Every test: the native tier through the Win32 layer (with the program's
# coverage), the same tier again under AddressSanitizer and UBSan, short
# fuzz runs of the pure code, clang-tidy over the program and the layer,
# and the Win32 tier cross-built and run under Wine, each Wine prefix on an
# X display (Xvfb) of its own. The tiers depend on none of each other: they
# run side by side, each in its build folder with its own logs
# (scripts/test/tier.sh), and every tier runs even when another fails.
# While they run, it says how far each has come (scripts/test/progress.sh);
# the run ends with a summary of each and exits 1 if any failed.
#
# Ctrl-C (SIGINT), SIGTERM, SIGHUP or SIGPIPE (a reader at the end of a pipe
# that has gone) stop the whole run: each tier runs in a session of its own,
# whose process group gets SIGTERM, and SIGKILL for what is left of it after
# a grace; the run then says which Wine logs were kept, prints the summary,
# and ends by that signal (status 130 for Ctrl-C). Further signals during
# the stop change nothing, and once the output has gone (a closed terminal)
# the stop goes on without it.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/processes.sh
source scripts/processes.sh
# shellcheck source=scripts/test/results.sh
source scripts/test/results.sh
# shellcheck source=scripts/test/progress.sh
source scripts/test/progress.sh
# shellcheck source=scripts/test/coverage.sh
source scripts/test/coverage.sh

tiers=(native native-asan fuzz tidy win32)
terminal=false
if [ -t 1 ]; then terminal=true; fi
stop_grace=6  # seconds for a stopped tier's processes to end before they are killed
settle=10     # seconds for what a tier started to end once it has (a prefix's watchdog)
run_started=$SECONDS
# Each tier's leader (its process id, which is its process group's too),
# the leader's start time, when it started, and where it is: running,
# settling (the leader has ended, what it started may not have yet), ended.
declare -A tier_pid=() tier_pid_started=() tier_started=() tier_state=() settle_until=()

# start_tier PRESET [NICE]: the tier, at that scheduling priority.
start_tier() {
    local preset=$1
    # The last run's logs go first: they are read from the start (progress.sh).
    rm -f "build/$preset/build-output.log" "build/$preset/ctest-output.log"
    # What a stop reads of a tier is set before the tier is known by its
    # id: a signal that comes while it starts finds it whole.
    tier_started[$preset]=$SECONDS
    tier_state[$preset]=running
    tier_pid_started[$preset]=""
    setsid nice -n "${2:-0}" bash scripts/test/tier.sh "$preset" </dev/null >/dev/null 2>&1 &
    tier_pid[$preset]=$!
    # A leader that has ended already (its start time is gone with it) has
    # ended for good, whatever the id names later.
    start_time $! "tier_pid_started[$preset]"
    tier_pid_started[$preset]=${tier_pid_started[$preset]:-ended}
    say "test.sh: $preset started; its logs: build/$preset/build-output.log," \
        "build/$preset/ctest-output.log"
}

tier_leader_runs() {
    process_is "${tier_pid[$1]}" "${tier_pid_started[$1]}"
}
# A process of the tier's group is left (scripts/processes.sh). Not asked
# once the group has been seen empty: its id may name another group by then.
tier_group_left() {
    [ "${tier_state[$1]}" != ended ] && group_runs "${tier_pid[$1]}"
}

# record_end PRESET: what came of a tier whose leader has ended.
record_end() {
    local preset=$1 status=0 seconds=$((SECONDS - tier_started[$1])) step=build log_end=""
    wait "${tier_pid[$preset]}" || status=$?
    case $status in
        0) record_tests "$preset" "build/$preset/ctest-output.log" "$seconds" ;;
        3|4)
            [ $status -ne 3 ] || step=configure
            record_broken "$preset" "$step" "$seconds"
            say "test.sh: $preset: the end of build/$preset/build-output.log:"
            capture log_end build_log_end "$preset" || true
            say_indented "$log_end"
            ;;
        *) record_broken "$preset" "run (tier.sh ended with status $status)" "$seconds" ;;
    esac
    phase[$preset]=ended
    say "test.sh: $preset ended: ${tier_result[$preset]}"
}

build_log_end() { tail -n 30 "build/$1/build-output.log" 2>&1; }

# say_indented TEXT: its lines, indented, each a line of its own. The text
# is taken whole first: a pipe to a gone output would end the stop.
say_indented() {
    local line
    [ -n "$1" ] || return 0
    while IFS= read -r line; do say "    $line"; done <<<"$1"
}

# What is left of a tier's process group, one process a line, said.
say_group_processes() {
    local left=""
    capture left group_processes "$1"
    say_indented "$left"
}
group_processes() {
    ps -o pid=,args= -g "${tier_pid[$1]}" 2>/dev/null | cut -c1-120 || true
}

# The logs that a Wine prefix of the tier kept (tests/wine/wine_prefix.sh).
report_kept_logs() {
    local preset=$1 logs
    for logs in "build/$preset"/*-logs; do
        [ -f "$logs/.wine_prefix.sh" ] || continue
        say "test.sh: $preset: a Wine test failed or did not finish; the logs of its prefix" \
            "are kept in $logs/"
    done
}

# advance_tier PRESET: notes that a tier's leader has ended, and then that
# everything the tier started has, ending what is left after the settle.
advance_tier() {
    local preset=$1
    case "${tier_state[$preset]}" in
        running)
            tier_leader_runs "$preset" && return
            record_end "$preset"
            tier_state[$preset]=settling
            settle_until[$preset]=$((SECONDS + settle))
            ;;
        settling)
            if tier_group_left "$preset" && [ $SECONDS -lt "${settle_until[$preset]}" ]; then
                return
            fi
            if tier_group_left "$preset"; then
                say "test.sh: $preset: still running $settle s after its end, now killed:"
                say_group_processes "$preset"
                kill -KILL -- "-${tier_pid[$preset]}" 2>/dev/null || true
            fi
            tier_state[$preset]=ended
            report_kept_logs "$preset"
            ;;
    esac
}

# await_own_group PRESET: a tier started just before a stop may not lead
# its group yet (setsid has not run): the SIGTERM to the group would miss
# it, and the stop would wait for it for good. Two seconds at most, and not
# for a leader that has ended.
await_own_group() {
    local tenths=20
    [ "${tier_state[$1]}" = running ] || return 0
    # Stopped before start_tier read it.
    [ -n "${tier_pid_started[$1]}" ] || start_time "${tier_pid[$1]}" "tier_pid_started[$1]"
    until leads_group "${tier_pid[$1]}" || ! tier_leader_runs "$1" || [ $tenths -le 0 ]; do
        sleep 0.1
        tenths=$((tenths - 1))
    done
}

tier_groups_left() {
    local preset
    for preset in "${!tier_pid[@]}"; do
        tier_group_left "$preset" && return 0
    done
    return 1
}

tiers_left() {
    local preset
    for preset in "${tiers[@]}"; do
        [ "${tier_state[$preset]:-}" = ended ] || return 0
    done
    return 1
}

# stop_run SIGNAL: every tier's group is ended; then the summary, with the
# tiers that the signal stopped counted as failed.
# shellcheck disable=SC2317  # run by the signals' traps
stop_run() {
    local signal=$1 preset tenths=$((stop_grace * 10))
    say "test.sh: SIG$signal: stopping every tier"
    [ ${#tier_pid[@]} -gt 0 ] || return 0
    echo "SIG$signal" >"$QUOLBE_RUN_STOPPED_BY"
    for preset in "${!tier_pid[@]}"; do
        await_own_group "$preset"
        if tier_group_left "$preset"; then kill -TERM -- "-${tier_pid[$preset]}" 2>/dev/null || true; fi
    done
    while [ $tenths -gt 0 ] && tier_groups_left; do
        sleep 0.1
        tenths=$((tenths - 1))
    done
    for preset in "${tiers[@]}"; do
        [ -n "${tier_pid[$preset]:-}" ] || continue  # stopped before it started
        if tier_group_left "$preset"; then
            say "test.sh: $preset: still running $stop_grace s after SIGTERM, now killed:"
            say_group_processes "$preset"
            kill -KILL -- "-${tier_pid[$preset]}" 2>/dev/null || true
        fi
        follow_tier "$preset"
        if [ "${tier_state[$preset]}" = running ]; then
            wait "${tier_pid[$preset]}" 2>/dev/null || true
            record_stopped "$preset" "$signal" "$((SECONDS - tier_started[$preset]))" \
                "${done_tests[$preset]:-0}" "${total_tests[$preset]:-?}"
        fi
        report_kept_logs "$preset"
    done
    rm -f "$QUOLBE_RUN_STOPPED_BY"
    print_summary
}
# SIGPIPE too: a reader at the end of a pipe (| head, | tee and Ctrl-C) that
# has gone stops the run as a signal would, and the stop goes on.
stop_on_signals stop_run INT TERM HUP PIPE
# A test stopped by the run's stop names the signal that came to the run,
# whatever signal reached it (tests/wine/in_prefix.sh).
mkdir -p build
export QUOLBE_RUN_STOPPED_BY=$PWD/build/test-run-stopped-by
rm -f "$QUOLBE_RUN_STOPPED_BY"

bash scripts/install-deps.sh
bash scripts/fetch-osslsigncode-2.5.sh
# The win32 tier takes longest by far: it starts first, and the others
# yield the processors to it.
start_tier win32
for preset in native native-asan fuzz tidy; do
    start_tier "$preset" 10
done
while tiers_left; do
    for preset in "${tiers[@]}"; do
        follow_tier "$preset"
        advance_tier "$preset"
    done
    draw_status
    sleep 0.5 &
    wait $!
done
if $terminal; then emit '\r\033[K'; fi
print_summary
[ "$failed_total" -eq 0 ]
