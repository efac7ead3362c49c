# shellcheck shell=bash
# What scripts/test.sh makes of each tier once it has ended: its line of
# the summary, and the counts of the last line. Sourced by scripts/test.sh,
# which declares `tiers`.
# shellcheck disable=SC2154  # tiers are test.sh's

passed_total=0
failed_total=0
declare -A tier_result=()

# record_broken PRESET STEP SECONDS: a tier whose tests never ran counts as
# one failed test, so that the total cannot read as a pass.
record_broken() {
    tier_result[$1]="FAILED to $2, $3 s: no test ran (counted as 1 failed test)"
    failed_total=$((failed_total + 1))
}

# record_stopped PRESET SIGNAL SECONDS DONE TOTAL: a tier that a signal
# stopped counts as one failed test too, whatever had passed before.
record_stopped() {
    tier_result[$1]="STOPPED by SIG$2 after $3 s, $4 of $5 tests done (counted as 1 failed test)"
    failed_total=$((failed_total + 1))
}

# record_tests PRESET OUTPUT SECONDS: counts from ctest's own summary line,
# "N% tests passed, F tests failed out of T", and names the failed tests from
# the list that follows "The following tests FAILED:".
record_tests() {
    local preset=$1 output=$2 seconds=$3 line="" failed total names=""
    capture line ctest_summary_line "$output" || true
    if ! [[ "$line" =~ ^[0-9]+%\ tests\ passed,\ ([0-9]+)\ tests\ failed\ out\ of\ ([0-9]+)$ ]]; then
        tier_result[$preset]="FAILED: ctest printed no summary (counted as 1 failed test; see $output)"
        failed_total=$((failed_total + 1))
        return
    fi
    failed=${BASH_REMATCH[1]} total=${BASH_REMATCH[2]}
    passed_total=$((passed_total + total - failed))
    failed_total=$((failed_total + failed))
    if [ "$failed" -eq 0 ]; then
        tier_result[$preset]="passed: $total tests, $seconds s"
        return
    fi
    capture names failed_test_names "$output" || true
    tier_result[$preset]="FAILED: $failed of $total tests, $seconds s: $names"
}

ctest_summary_line() {
    grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+$' "$1" | tail -n 1
}

# The names in ctest's list of failed tests, one after another.
failed_test_names() {
    sed -n '/^The following tests FAILED:/,$p' "$1" |
        sed -nE 's/^[[:space:]]+[0-9]+ - (.*)$/\1/p' | paste -sd ',' | sed 's/,/, /g'
}

# The summary. Its lines go through emit (scripts/test/progress.sh).
print_summary() {
    local preset
    emit '\n'
    emit '%s\n' "test.sh: summary (each tier's ctest output is in build/TIER/ctest-output.log)"
    for preset in "${tiers[@]}"; do
        emit '  %-12s %s\n' "$preset" "${tier_result[$preset]:-did not start}"
    done
    if [ "$failed_total" -ne 0 ]; then
        emit '%s %s\n' "test.sh: some tests failed; rerun one tier's failed tests with" \
            "'ctest --preset TIER --rerun-failed'"
    fi
    print_coverage
    emit '%s\n' "total: $passed_total passed, $failed_total failed"
}
