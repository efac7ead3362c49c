#!/bin/bash
# scripts/test.sh's summary and exit status, for each way a tier can end:
# every case is a run of test.sh in a checkout of its own
# (make_checkout.sh) where one tier ends that way and every other passes
# its two tests. Each must give that tier's line, the right last line and
# the right status. The runs go side by side.
# Usage: summary_test.sh SOURCE_DIR SCRATCH
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: summary_test.sh SOURCE_DIR SCRATCH" >&2; exit 2; }
source_dir=$1 scratch=$2
here="$(cd "$(dirname "$0")" && pwd)"

# case | tier | its outcome (stand_in_tier.sh) | its summary line (a regular
# expression) | its tests passed | failed | test.sh's status
cases=(
    "passed|native|passed|passed: 2 tests, [0-9]+ s|2|0|0"
    "failed|native|failed|FAILED: 2 of 4 tests, [0-9]+ s: third \(Failed\), fourth \(Timeout\)|2|2|1"
    "configure|fuzz|configure|FAILED to configure, [0-9]+ s: no test ran \(counted as 1 failed test\)|0|1|1"
    "build|fuzz|build|FAILED to build, [0-9]+ s: no test ran \(counted as 1 failed test\)|0|1|1"
    "no-summary|win32|no-summary|FAILED: ctest printed no summary \(counted as 1 failed test; see build/win32/ctest-output.log\)|0|1|1"
    "died|native-asan|died|FAILED to run \(tier.sh ended with status 9\), [0-9]+ s: no test ran \(counted as 1 failed test\)|0|1|1"
    "stopped|win32|sleeps|STOPPED by SIGTERM after [0-9]+ s, 0 of 2 tests done \(counted as 1 failed test\)|0|1|143"
)

failed=0
ok() { echo "ok: $*"; }
fail() { echo "FAILED: $*"; failed=1; }

# The stopped case: SIGTERM once every tier has started, every other one
# has ended, and the sleeping one has said how many tests it has. The tiers
# are test.sh's own list: a stop while some have not started yet would be
# another case.
tier_count=$(sed -n 's/^tiers=(\(.*\))$/\1/p' "$source_dir/scripts/test.sh" | wc -w)
[ "$tier_count" -ge 2 ] || { echo "summary_test.sh: no tiers=(...) list in scripts/test.sh" >&2; exit 2; }
stop_when_others_ended() {
    local checkout=$1 tier=$2 run=$3 tenths=300 started ended
    while [ $tenths -gt 0 ]; do
        started=$(grep -c ' started; its logs' "$checkout/console" || true)
        ended=$(grep -c ' ended: ' "$checkout/console" || true)
        if [ "$started" -eq "$tier_count" ] && [ "$ended" -eq $((tier_count - 1)) ] &&
            grep -q 'Total Tests: ' "$checkout/build/$tier/build-output.log" 2>/dev/null; then
            break
        fi
        sleep 0.1
        tenths=$((tenths - 1))
    done
    [ $tenths -gt 0 ] || echo "summary_test.sh: the stopped case's tiers were not where it stops them after 30 s" >&2
    kill -TERM "$run"
}

runs=()
for entry in "${cases[@]}"; do
    IFS='|' read -r case tier outcome _ <<<"$entry"
    checkout=$scratch/$case
    bash "$here/make_checkout.sh" "$source_dir" "$checkout"
    echo "$outcome" >"$checkout/outcomes/$tier"
    bash "$checkout/scripts/test.sh" >"$checkout/console" 2>&1 &
    runs+=($!)
    if [ "$outcome" = sleeps ]; then stop_when_others_ended "$checkout" "$tier" $! & fi
done

index=0
for entry in "${cases[@]}"; do
    IFS='|' read -r case tier _ line passed failures status <<<"$entry"
    checkout=$scratch/$case
    got=0
    wait "${runs[$index]}" || got=$?
    index=$((index + 1))
    others=$(($(find "$checkout/started" -type f | wc -l) - 1))
    total="total: $((passed + 2 * others)) passed, $((failures)) failed"
    if grep -qE "^  $tier +$line\$" "$checkout/console"; then
        ok "$case: $(grep -E "^  $tier " "$checkout/console" | sed 's/^ *//')"
    else
        fail "$case: no summary line '$tier $line'; test.sh printed:"
        sed 's/^/    /' "$checkout/console"
    fi
    last=$(tail -n 1 "$checkout/console")
    if [ "$last" = "$total" ]; then ok "$case: the last line is '$last'"
    else fail "$case: the last line is '$last', not '$total'"; fi
    if [ "$got" -eq "$status" ]; then ok "$case: test.sh exits $got"
    else fail "$case: test.sh exits $got, not $status"; fi
    if [ "$failures" -eq 0 ] && grep -q '^test.sh: some tests failed' "$checkout/console"; then
        fail "$case: test.sh says that some tests failed"
    fi
done
wait
if grep -q "^    error: the build's fault$" "$scratch/build/console"; then
    ok "build: test.sh shows the end of the build's log"
else
    fail "build: test.sh does not show the end of the build's log"
fi
rm -rf "$scratch"
exit $failed
