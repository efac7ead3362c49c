#!/usr/bin/env python3
"""scripts/test/tier.py itself, the real one, on a small CMake project of
its own (a C program and a test that notes that it ran): a good build runs
the test; a build that fails after a good one, and a configure step that
fails, end the tier with their statuses and run no test, so that the last
good build's programs are never passed off as this run's; a tier whose
runner is killed outright ends with everything it started; and a tier
stopped as the runner stops it lets its tests clean up.

Usage: tier_test.py SOURCE_DIR SCRATCH
"""
import collections
import json
import os
import shutil
import signal
import sys
import xml.etree.ElementTree as ElementTree

import runs

PRESETS = {
    "version": 3,
    "configurePresets": [
        {"name": "probe", "binaryDir": "${sourceDir}/build/probe"},
        {"name": "slow", "binaryDir": "${sourceDir}/build/slow",
         "cacheVariables": {"SLOW_BUILD": "ON"}},
        {"name": "cleanup", "binaryDir": "${sourceDir}/build/cleanup",
         "cacheVariables": {"CLEANUP_TEST": "ON"}},
    ],
    "buildPresets": [{"name": name, "configurePreset": name}
                     for name in ("probe", "slow", "cleanup")],
    "testPresets": [{"name": name, "configurePreset": name}
                    for name in ("probe", "slow", "cleanup")],
}
PROJECT = """\
cmake_minimum_required(VERSION 3.25)
project(probe C)
enable_testing()
add_executable(probe probe.c)
add_test(NAME probe COMMAND probe ${CMAKE_BINARY_DIR}/probe-ran)
if(SLOW_BUILD)
    add_custom_target(slow ALL COMMAND sleep 300)
endif()
if(CLEANUP_TEST)
    add_test(NAME cleans_up COMMAND sh ${CMAKE_SOURCE_DIR}/cleans_up.sh ${CMAKE_BINARY_DIR})
endif()
"""
# A test that takes a second to clean up after SIGTERM, as a Wine test's
# prefix or a signing test's keys do. It says it has started once its
# child runs: a stop that came while the shell forked it would miss the
# child, which would then hold the tier for its whole grace.
CLEANS_UP = """\
trap 'sleep 1; : >"$1/cleaned"; exit 1' TERM
sleep 300 &
: >"$1/started"
wait
"""
PROGRAM = """\
#include <stdio.h>

int main(int argc, char **argv) {
    FILE *ran = argc == 2 ? fopen(argv[1], "w") : NULL;
    return ran == NULL || fclose(ran) != 0;
}
"""
BUILD_FAULT = "#error the build's fault\n"
CONFIGURE_FAULT = 'message(FATAL_ERROR "the configure step\'s fault")\n'

Case = collections.namedtuple("Case", "name file added status test_runs log_says")
# case | the file changed before the tier runs, and what is added to it |
# tier.py's status | the test runs | what its build log says
CASES = (
    Case("a good build", None, None, 0, True, "tier.py: Total Tests: 1"),
    Case("a build that fails after a good build", "probe.c", BUILD_FAULT, 4, False,
         "the build's fault"),
    Case("a configure step that fails", "CMakeLists.txt", CONFIGURE_FAULT, 3, False,
         "the configure step's fault"),
)
RUN_WAIT = 120   # seconds for one tier's run: a configure and a small build
END_WAIT = 15    # seconds for a tier whose runner was killed to end: its grace and more


def make_project(source, folder):
    shutil.rmtree(folder, ignore_errors=True)
    shutil.copytree(os.path.join(source, "scripts"), os.path.join(folder, "scripts"),
                    ignore=shutil.ignore_patterns("__pycache__"))
    for name, text in (("CMakePresets.json", json.dumps(PRESETS, indent=2)),
                       ("CMakeLists.txt", PROJECT), ("probe.c", PROGRAM),
                       ("cleans_up.sh", CLEANS_UP)):
        with open(os.path.join(folder, name), "w", encoding="utf-8") as out:
            out.write(text)


def junit_counts(path):
    try:
        cases = ElementTree.parse(path).getroot().iter("testcase")
        return [case.get("status") for case in cases]
    except (OSError, ElementTree.ParseError):
        return None


def run_cases(test, report, folder):
    tier = os.path.join(folder, "scripts", "test", "tier.py")
    build = os.path.join(folder, "build", "probe")
    for case in CASES:
        if case.file:
            with open(os.path.join(folder, case.file), "a", encoding="utf-8") as changed:
                changed.write(case.added)
        marker = os.path.join(build, "probe-ran")
        if os.path.exists(marker):
            os.remove(marker)
        status = test.wait(test.start([sys.executable, tier, "probe"], test.tag, cwd=folder),
                           RUN_WAIT)
        report.check(case.name, status == case.status,
                     f"tier.py exits {status}" + ("" if status == case.status
                                                   else f", not {case.status}"))
        log = runs.read_text(os.path.join(build, "build-output.log"))
        report.check(case.name, case.log_says in log, f"its build log says {case.log_says!r}" +
                     ("" if case.log_says in log else ": " + log[-600:]))
        ran = os.path.exists(marker)
        report.check(case.name, ran == case.test_runs,
                     "the test ran" if ran else "no test ran, on no build of an earlier run")
        results = junit_counts(os.path.join(build, "ctest-junit.xml"))
        expected = ["run"] if case.test_runs else None
        report.check(case.name, results == expected,
                     f"ctest's results: {results}" if results else "no results of ctest's")
        if case.file:
            with open(os.path.join(folder, case.file), encoding="utf-8") as changed:
                text = changed.read()
            with open(os.path.join(folder, case.file), "w", encoding="utf-8") as changed:
                changed.write(text.replace(case.added, ""))


def runner_killed(test, report, folder):
    """The runner is a small parent that starts the tier as the runner does,
    then is killed outright in the middle of the tier's build."""
    case = "a tier whose runner is killed outright"
    tier = os.path.join(folder, "scripts", "test", "tier.py")
    tag = f"{test.tag}-killed"
    code = ("import subprocess, sys, time; subprocess.Popen([sys.executable, sys.argv[1], 'slow'], "
            "start_new_session=True); time.sleep(600)")
    parent = test.start([sys.executable, "-c", code, tier], tag, cwd=folder)

    def building():
        return any(runs.processes.command_line(pid) == "sleep 300" for pid, _ in test.left(tag))
    if not test.wait_until(RUN_WAIT, building):
        report.check(case, False, "its build never came to the slow step: " +
                     runs.read_text(os.path.join(folder, "build", "slow", "build-output.log"))[-600:])
        return
    os.kill(parent.pid, signal.SIGKILL)
    parent.wait()
    gone = test.wait_until(END_WAIT, lambda: not test.left(tag))
    left = [runs.processes.describe(pid) for pid, _ in test.left(tag)]
    report.check(case, gone, f"everything it started ended within {END_WAIT} s" +
                 ("" if gone else ": still running: " + "; ".join(left)))
    runs.processes.end_processes(test.left(tag), 1)


def stopped(test, report, folder):
    """SIGTERM to the tier's group, as the runner's stop sends it, while a
    test runs that cleans up after it: ctest ends at once, and the tier
    lets the test's cleanup run rather than killing the group then."""
    case = "a tier stopped while a test cleans up"
    tag = f"{test.tag}-stopped"
    build = os.path.join(folder, "build", "cleanup")
    tier = test.start([sys.executable, os.path.join(folder, "scripts", "test", "tier.py"),
                       "cleanup"], tag, cwd=folder)
    if not test.wait_until(RUN_WAIT, lambda: os.path.exists(os.path.join(build, "started"))):
        report.check(case, False, "its test never started: " +
                     runs.read_text(os.path.join(build, "build-output.log"))[-600:])
        runs.processes.end_processes(test.left(tag), 1)
        return
    os.killpg(tier.pid, signal.SIGTERM)
    status = test.wait(tier, END_WAIT)
    report.check(case, status == -signal.SIGTERM, f"tier.py ended by SIGTERM: status {status}")
    cleaned = os.path.exists(os.path.join(build, "cleaned"))
    report.check(case, cleaned, "the test's cleanup ran to its end" if cleaned else
                 "the test was killed before its cleanup ended")
    left = [runs.processes.describe(pid) for pid, _ in test.left(tag)]
    report.check(case, not left, "nothing of it left" + ("" if not left else ": " + "; ".join(left)))
    runs.processes.end_processes(test.left(tag), 1)


def main():
    if len(sys.argv) != 3:
        print("usage: tier_test.py SOURCE_DIR SCRATCH", file=sys.stderr)
        sys.exit(2)
    source, scratch = sys.argv[1:3]
    test = runs.Runs("tier")
    report = runs.Report()
    make_project(source, scratch)
    run_cases(test, report, scratch)
    runner_killed(test, report, scratch)
    stopped(test, report, scratch)
    if not report.failed:
        shutil.rmtree(scratch)
    sys.exit(1 if report.failed else 0)


if __name__ == "__main__":
    main()
