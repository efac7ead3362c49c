#!/usr/bin/env python3
"""The test command's summary, coverage line and exit status for each way a
tier can end: every case is a run of scripts/test.sh in a checkout of its
own (checkout.py) where one tier ends that way and every other passes its
two tests. Each must give that tier's line, the coverage line, the right
last line and the right status. The runs go side by side.

Usage: summary_test.py SOURCE_DIR SCRATCH
"""
import collections
import os
import re
import shutil
import signal
import subprocess
import sys

import checkout
import runs

Case = collections.namedtuple("Case", "name tier outcome line passed failed status coverage")
MEASURED = re.escape("coverage: the program's own code, on the native tier: lines 50.0 % (1 of 2), "
                     "branches 25.0 % (1 of 4); per file: build/native/coverage/lines.txt, "
                     "build/native/coverage/branches.txt")
NOT_MEASURED = re.escape("coverage: not measured: the native tier made no report in this run "
                         "(see build/native/ctest-output.log)")
ONE_FAILED = r"no test ran \(counted as 1 failed test\)"

# case | tier | its outcome (stand_in_tier.py) | its summary line (a regular
# expression) | its tests passed | failed | test.sh's status | the coverage line
CASES = (
    Case("passed", "native", "passed", r"passed: 2 tests, \d+ s", 2, 0, 0, NOT_MEASURED),
    Case("failed", "native", "failed",
         r"FAILED: 3 of 6 tests, \d+ s: third \(Failed\), fourth \(Timeout\), missing \(Not Run\)",
         3, 3, 1, NOT_MEASURED),
    Case("configure", "fuzz", "configure", rf"FAILED to configure, \d+ s: {ONE_FAILED}",
         0, 1, 1, NOT_MEASURED),
    Case("build", "fuzz", "build", rf"FAILED to build, \d+ s: {ONE_FAILED}", 0, 1, 1,
         NOT_MEASURED),
    Case("no-results", "win32", "no-results",
         r"FAILED: ctest wrote no results \(counted as 1 failed test; "
         r"see build/win32/ctest-output\.log\)", 0, 1, 1, NOT_MEASURED),
    Case("broken-results", "tidy", "broken-results",
         r"FAILED: ctest wrote no results \(counted as 1 failed test; "
         r"see build/tidy/ctest-output\.log\)", 0, 1, 1, NOT_MEASURED),
    Case("died", "native-asan", "died",
         rf"FAILED to run \(tier\.py ended with status 9\), \d+ s: {ONE_FAILED}", 0, 1, 1,
         NOT_MEASURED),
    Case("stopped", "win32", "sleeps",
         r"STOPPED by SIGTERM after \d+ s, 0 of 2 tests done \(counted as 1 failed test\)",
         0, 1, 143, NOT_MEASURED),
    Case("coverage", "native", "coverage", r"passed: 2 tests, \d+ s", 2, 0, 0, MEASURED),
    Case("stale-coverage", "native", "stale-coverage", r"passed: 2 tests, \d+ s", 2, 0, 0,
         NOT_MEASURED),
)
# What a run prints besides, by case: (what, a regular expression).
MORE = {
    "failed": [("each failing test said as it fails",
                r"^test\.sh: native 3/7 FAILED third: \*\*\*Failed .* \(its output: "
                r"build/native/ctest-output\.log\)$")],
    "build": [("the end of the build's log", r"^    error: the build's fault$")],
    "stopped": [("the stop's end, said",
                 r"^test\.sh: every tier ended \d+\.\d s after SIGTERM$")],
}
STOP_WAIT = 30  # seconds for the stopped case's tiers to be where it stops them


def stop_when_others_ended(test, folder, tier, run, tiers):
    """SIGTERM once every tier has started, every other one has ended, and
    the sleeping one has said how many tests it has. A stop while some have
    not started yet would be another case."""
    def ready():
        console = runs.read_text(f"{folder}/console")
        return (console.count(" started; its logs") == len(tiers) and
                console.count(" ended: ") == len(tiers) - 1 and
                "Total Tests: " in runs.read_text(f"{folder}/build/{tier}/build-output.log"))
    if not test.wait_until(STOP_WAIT, ready):
        print(f"summary_test.py: the stopped case's tiers were not where it stops them after "
              f"{STOP_WAIT} s", file=sys.stderr)
    os.kill(run.pid, signal.SIGTERM)


def main():
    if len(sys.argv) != 3:
        print("usage: summary_test.py SOURCE_DIR SCRATCH", file=sys.stderr)
        sys.exit(2)
    source, scratch = sys.argv[1:3]
    test = runs.Runs("summary")
    tiers = runs.tiers(source)
    shutil.rmtree(scratch, ignore_errors=True)
    started = {}
    for case in CASES:
        folder = f"{scratch}/{case.name}"
        checkout.make(source, folder, {case.tier: case.outcome})
        with open(f"{folder}/console", "wb") as console:
            started[case.name] = test.start(["bash", "scripts/test.sh"], f"{test.tag}-{case.name}",
                                            cwd=folder, stdout=console, stderr=subprocess.STDOUT)
    for case in CASES:
        if case.outcome == "sleeps":
            stop_when_others_ended(test, f"{scratch}/{case.name}", case.tier,
                                   started[case.name], tiers)

    report = runs.Report()
    for case in CASES:
        folder = f"{scratch}/{case.name}"
        status = test.wait(started[case.name], 60)
        if status is None:
            report.check(case.name, False, "test.sh still runs after 60 s")
            continue
        status = 128 - status if status < 0 else status
        console = runs.read_text(f"{folder}/console")
        lines = console.rstrip("\n").split("\n")
        others = len(os.listdir(f"{folder}/started")) - 1
        line = re.search(rf"^  {re.escape(case.tier)} +{case.line}$", console, re.M)
        report.check(case.name, line is not None,
                     f"its summary line: {line.group(0).strip()}" if line else
                     f"no summary line '{case.tier} {case.line}'; test.sh printed:\n" +
                     re.sub("(?m)^", "    ", console))
        total = f"total: {case.passed + 2 * others} passed, {case.failed} failed"
        report.check(case.name, lines[-1] == total, f"the last line is {lines[-1]!r}, "
                     f"{'as it must be' if lines[-1] == total else 'not ' + repr(total)}")
        coverage = re.search(rf"^{case.coverage}$", console, re.M)
        report.check(case.name, coverage is not None and lines[-2] == coverage.group(0),
                     f"the line before it says the coverage as it must: {lines[-2]!r}")
        report.check(case.name, status == case.status,
                     f"test.sh exits {status}" + ("" if status == case.status
                                                   else f", not {case.status}"))
        said = "test.sh: some tests failed" in console
        report.check(case.name, said == bool(case.failed),
                     f"test.sh {'says' if said else 'does not say'} that some tests failed")
        for what, pattern in MORE.get(case.name, ()):
            report.check(case.name, re.search(pattern, console, re.M) is not None,
                         f"test.sh prints {what}")
        left = test.left(f"{test.tag}-{case.name}")
        report.check(case.name, not left, "nothing of the run left" +
                     ("" if not left else ": " + ", ".join(map(str, left))))
    if not report.failed:
        shutil.rmtree(scratch)
    sys.exit(1 if report.failed else 0)


if __name__ == "__main__":
    main()
