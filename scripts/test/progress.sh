# shellcheck shell=bash
# How far the tiers have come, read from their logs (scripts/test/tier.sh)
# while they run. On a terminal, one status line rewritten in place, with
# a line of its own for each test that fails, as it fails. Elsewhere (CI),
# plain lines: one for each test that ends, and the output of each that
# fails. Sourced by scripts/test.sh, which declares `tiers`, `terminal`
# and `run_started`.
# shellcheck disable=SC2154  # tiers, terminal and run_started are test.sh's

declare -A phase=() percent=() done_tests=() total_tests=() failures=()
declare -A build_seen=() ctest_seen=() in_failure=()

# ctest's line for a test that has ended, e.g.
# " 3/62 Test  #5: portable_tests ...........***Failed    0.19 sec"
result_line='^ *([0-9]+)/([0-9]+) +Test +#[0-9]+: ([^ ]+) [ .]*(.*[^ ]) *$'

# emit FORMAT [ARGUMENT...]: printf to the run's output. Once that has gone
# (a closed terminal, a reader at the end of a pipe that has ended), the
# rest goes nowhere: the signal that comes with it (SIGHUP, SIGPIPE) stops
# the run, and the stop must not fail on a write.
output_gone=false
emit() {
    $output_gone && return 0
    # shellcheck disable=SC2059  # the format is the caller's
    printf "$@" 2>/dev/null && return 0
    output_gone=true
    exec >/dev/null 2>&1
}

# say LINE...: a line of its own, above the status line on a terminal.
say() {
    if $terminal; then emit '\r\033[K'; fi
    emit '%s\n' "$*"
}

# new_lines FILE SEEN: the whole lines of FILE after the first SEEN, in
# the array `lines`.
new_lines() {
    local count=""
    lines=()
    [ -f "$1" ] || return 0
    capture count whole_lines "$1" 2>/dev/null || return 0
    [ "$count" -gt "$2" ] || return 0
    mapfile -t -s "$2" -n $((count - $2)) lines <"$1"
}
whole_lines() { wc -l <"$1"; }

# follow_build PRESET: the build's progress, and the number of tests.
follow_build() {
    local preset=$1 line
    new_lines "build/$preset/build-output.log" "${build_seen[$preset]:-0}"
    build_seen[$preset]=$((${build_seen[$preset]:-0} + ${#lines[@]}))
    for line in "${lines[@]}"; do
        if [[ "$line" =~ ^\[\ *([0-9]+)%\] ]]; then
            phase[$preset]=building
            percent[$preset]=${BASH_REMATCH[1]}
        elif [[ "$line" =~ ^tier\.sh:\ Total\ Tests:\ ([0-9]+)$ ]]; then
            phase[$preset]=testing
            total_tests[$preset]=${BASH_REMATCH[1]}
        fi
    done
}

# follow_tests PRESET: each test that has ended.
follow_tests() {
    local preset=$1 line result words
    new_lines "build/$preset/ctest-output.log" "${ctest_seen[$preset]:-0}"
    ctest_seen[$preset]=$((${ctest_seen[$preset]:-0} + ${#lines[@]}))
    for line in "${lines[@]}"; do
        if [[ "$line" =~ $result_line ]]; then
            in_failure[$preset]=false
            done_tests[$preset]=${BASH_REMATCH[1]}
            total_tests[$preset]=${BASH_REMATCH[2]}
            read -ra words <<<"${BASH_REMATCH[4]}"
            result="${words[*]}"
            case "$result" in
                Passed*|"***Skipped"*|"***Not Run (Disabled)"*)
                    $terminal || say "test.sh: $preset ${BASH_REMATCH[1]}/${BASH_REMATCH[2]}" \
                        "${BASH_REMATCH[3]}: $result"
                    ;;
                *)
                    failures[$preset]=$((${failures[$preset]:-0} + 1))
                    say "test.sh: $preset ${BASH_REMATCH[1]}/${BASH_REMATCH[2]} FAILED" \
                        "${BASH_REMATCH[3]}: $result (its output: build/$preset/ctest-output.log)"
                    in_failure[$preset]=true
                    ;;
            esac
        elif [[ "$line" =~ ^\ *Start\ +[0-9]+: ]] || [[ "$line" =~ ^[0-9]+%\ tests\ passed ]]; then
            in_failure[$preset]=false
        elif ! $terminal && ${in_failure[$preset]:-false}; then
            emit '    %s\n' "$line"
        fi
    done
}

follow_tier() {
    follow_build "$1"
    follow_tests "$1"
}

# tier_status PRESET NAME: NAME is set to one piece of the status line:
# where the tier is.
tier_status() {
    local preset=$1 failed=""
    [ "${failures[$preset]:-0}" -eq 0 ] || failed=", ${failures[$preset]} failed"
    case "${phase[$preset]:-configuring}" in
        configuring) printf -v "$2" '%s' "$preset configuring" ;;
        building) printf -v "$2" '%s' "$preset building ${percent[$preset]}%" ;;
        testing) printf -v "$2" '%s' "$preset ${done_tests[$preset]:-0}/${total_tests[$preset]:-?}$failed" ;;
        ended) printf -v "$2" '%s' "$preset ended" ;;
    esac
}

# The status line, cut to the terminal's width.
draw_status() {
    $terminal || return 0
    local preset line="" piece width
    for preset in "${tiers[@]}"; do
        tier_status "$preset" piece
        line+="${line:+ | }$piece"
    done
    line="test.sh: $((SECONDS - run_started)) s: $line"
    capture width tput cols 2>/dev/null || width=80
    emit '\r\033[K%s' "${line:0:$((width - 1))}"
}
