"""The coverage line of the test command's summary: the lines and branches
of the program's own code that the native tier's tests ran, as its last
test counted them (tests/coverage/coverage_report.cmake), or why there is
none."""
import os

REPORT = "build/native/coverage"
BUILD_LOG = "build/native/build-output.log"


def line(root):
    """One line that begins "coverage:", from this run's report. A report no
    newer than the native tier's build log is an earlier run's: this run's
    build failed or was stopped before its coverage test wrote one."""
    summary = os.path.join(root, REPORT, "summary.txt")
    counts = ""
    try:
        if os.stat(summary).st_mtime_ns > os.stat(os.path.join(root, BUILD_LOG)).st_mtime_ns:
            with open(summary, encoding="utf-8") as report:
                counts = report.readline().strip()
    except OSError:
        pass
    if counts:
        return (f"coverage: the program's own code, on the native tier: {counts}; "
                f"per file: {REPORT}/lines.txt, {REPORT}/branches.txt")
    return ("coverage: not measured: the native tier made no report in this run "
            "(see build/native/ctest-output.log)")
