#!/bin/bash
# Every test: the native tier through the Win32 layer, the same tier again
# under AddressSanitizer and UBSan, short fuzz runs of the pure code, then the
# Win32 tier cross-built and run under Wine, each Wine prefix on an X display
# (Xvfb) of its own. Every tier runs even when an earlier one fails; the run
# ends with a summary of each and exits 1 if any failed.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/fetch-osslsigncode-2.5.sh

tiers=(native native-asan fuzz win32)
passed_total=0
failed_total=0
declare -A tier_result=()

# run_tier PRESET: configures, builds and tests one preset, keeping ctest's
# output in the preset's build folder, and records what came of it.
run_tier() {
    local preset=$1 output started=$SECONDS
    echo "test.sh: tier $preset"
    if ! cmake --preset "$preset" >/dev/null; then
        record_broken "$preset" "configure" "$started"
        return
    fi
    if ! cmake --build --preset "$preset"; then
        record_broken "$preset" "build" "$started"
        return
    fi
    output=build/$preset/ctest-output.log
    ctest --preset "$preset" 2>&1 | tee "$output" || true
    record_tests "$preset" "$output" "$started"
}

# record_broken PRESET STEP STARTED: a tier whose tests never ran counts as
# one failed test, so that the total cannot read as a pass.
record_broken() {
    tier_result[$1]="FAILED to $2, $((SECONDS - $3)) s: no test ran (counted as 1 failed test)"
    failed_total=$((failed_total + 1))
}

# record_tests PRESET OUTPUT STARTED: counts from ctest's own summary line,
# "N% tests passed, F tests failed out of T", and names the failed tests from
# the list that follows "The following tests FAILED:".
record_tests() {
    local preset=$1 output=$2 started=$3 line failed total names
    line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+$' "$output" |
        tail -n 1) || true
    if [ -z "$line" ]; then
        tier_result[$preset]="FAILED: ctest printed no summary (counted as 1 failed test; see $output)"
        failed_total=$((failed_total + 1))
        return
    fi
    failed=$(sed -E 's/.* ([0-9]+) tests failed out of.*/\1/' <<<"$line")
    total=$(sed -E 's/.* out of ([0-9]+)$/\1/' <<<"$line")
    passed_total=$((passed_total + total - failed))
    failed_total=$((failed_total + failed))
    if [ "$failed" -eq 0 ]; then
        tier_result[$preset]="passed: $total tests, $((SECONDS - started)) s"
        return
    fi
    names=$(sed -n '/^The following tests FAILED:/,$p' "$output" |
        sed -nE 's/^[[:space:]]+[0-9]+ - (.*)$/\1/p' | paste -sd ',' | sed 's/,/, /g')
    tier_result[$preset]="FAILED: $failed of $total tests, $((SECONDS - started)) s: $names"
}

print_summary() {
    local preset
    echo
    echo "test.sh: summary (each tier's ctest output is in build/TIER/ctest-output.log)"
    for preset in "${tiers[@]}"; do
        printf '  %-12s %s\n' "$preset" "${tier_result[$preset]}"
    done
    if [ "$failed_total" -ne 0 ]; then
        echo "test.sh: some tests failed; rerun one tier's failed tests with" \
            "'ctest --preset TIER --rerun-failed'"
    fi
    echo "total: $passed_total passed, $failed_total failed"
}

for preset in "${tiers[@]}"; do
    run_tier "$preset"
done
print_summary
[ "$failed_total" -eq 0 ]
