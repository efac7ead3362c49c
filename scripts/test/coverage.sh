# shellcheck shell=bash
# The coverage line of scripts/test.sh's summary: the lines and branches of
# the program's own code that the native tier's tests ran, as its last test
# counted them (tests/coverage/coverage_report.cmake). Sourced by
# scripts/test.sh.

coverage_report=build/native/coverage

# print_coverage: one line, through emit (scripts/test/progress.sh), that begins "coverage:", from this run's report,
# or why there is none. A report older than the native tier's build is an
# earlier run's.
print_coverage() {
    local summary=$coverage_report/summary.txt counts=""
    if [ -s "$summary" ] && [ "$summary" -nt build/native/build-output.log ] &&
        read -r counts <"$summary"; then
        emit '%s %s\n' "coverage: the program's own code, on the native tier: $counts;" \
            "per file: $coverage_report/lines.txt, $coverage_report/branches.txt"
    else
        emit '%s %s\n' "coverage: not measured: the native tier made no report in this run" \
            "(see build/native/ctest-output.log)"
    fi
}
