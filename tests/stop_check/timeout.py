#!/usr/bin/env python3
"""The stop check's case of a test that hits its TIMEOUT, in a mount
namespace of its own (run.py starts it through unshare). A small ctest
project of its own, with a prefix and a display of its own, runs the
prefix's fixture (tests/wine/wine_prefix.py) and one test that starts the
utility from the e2e test program and then waits until it is ended from
outside. ctest kills that test at its TIMEOUT and goes on to the cleanup:
the test must end by its TIMEOUT, not later (a utility left running would
hold ctest's pipes), nothing of the run may be left, nor anything in /tmp
or /dev/shm, and the prefix's logs must be kept, with the test as
unfinished.

Usage: timeout.py BUILD_DIR FOLDER   (BUILD_DIR: a win32 build; built first
       when it has no e2e test program)
"""
import os
import re
import shutil
import subprocess
import sys

import common

TIMEOUT = 30    # the held test's TIMEOUT, in seconds
GRACE = 10      # seconds for what is left to end after the run has
RUN_LIMIT = 300  # seconds for the whole ctest run, past which the check fails
HELD_CASE = "EndToEnd.DISABLED_HoldsTheUtilityOpenUntilEnded"


def main():
    if len(sys.argv) != 3:
        print("usage: timeout.py BUILD_DIR FOLDER", file=sys.stderr)
        sys.exit(2)
    build, project = (os.path.abspath(path) for path in sys.argv[1:3])
    report = common.Report()
    tag = f"timeout-{os.getpid()}"
    run = None

    def stop_run():
        if run is not None and run.poll() is None:
            common.processes.end_groups([run.pid], GRACE)

    waits = common.Waits(stop_run)
    wine = os.path.join(common.HERE, "..", "wine")
    driver = f"{build}/tests/wine/e2e/e2e_tests.exe"
    keeper = f"{build}/tests/prefix_keeper.exe"
    utility = f"{build}/shipped/QuolbeChannel.exe"
    prefix = f"{project}/prefix"
    common.own_tmp()
    if not os.path.isfile(driver):
        for command in (["cmake", "--preset", "win32"], ["cmake", "--build", "--preset", "win32"]):
            building = common.processes.start(command, cwd=os.path.dirname(os.path.dirname(build)),
                                              stdout=subprocess.DEVNULL)
            if waits.process(building) != 0:
                report.fail(f"timeout: {' '.join(command)} failed")
                sys.exit(1)
    shutil.rmtree(project, ignore_errors=True)
    os.makedirs(project)
    windows_path = "Z:" + utility.replace("/", "\\\\")
    environment = ";".join([
        f"WINEPREFIX={prefix}", "WINEARCH=win32", "WINEDEBUG=-all",
        "WINEDLLOVERRIDES=mscoree,mshtml=", "QUOLBE_THROWAWAY_REGISTRY=1",
        "QUOLBE_WINE_ARCH=win32", f"QUOLBE_EXE={windows_path}"])
    with open(f"{project}/CTestTestfile.cmake", "w", encoding="utf-8") as tests:
        tests.write(f"""\
add_test(create /usr/bin/python3 "{wine}/wine_prefix.py" start "{prefix}" "{keeper}")
set_tests_properties(create PROPERTIES FIXTURES_SETUP prefix ENVIRONMENT "{environment}")
add_test(remove /usr/bin/python3 "{wine}/wine_prefix.py" end "{prefix}")
set_tests_properties(remove PROPERTIES FIXTURES_CLEANUP prefix ENVIRONMENT "{environment}")
add_test(held /usr/bin/python3 "{wine}/in_prefix.py" wine "{driver}" --gtest_also_run_disabled_tests
         --gtest_filter={HELD_CASE})
set_tests_properties(held PROPERTIES FIXTURES_REQUIRED prefix ENVIRONMENT "{environment}"
                     TIMEOUT {TIMEOUT})
""")
    with open(f"{project}/ctest.log", "wb") as log:
        run = common.processes.start(["ctest", "--test-dir", project], stdout=log,
                                     stderr=subprocess.STDOUT,
                                     env=dict(os.environ, **{common.TAG: tag}))
    status = waits.process(run, RUN_LIMIT)
    ctest_log = open(f"{project}/ctest.log", encoding="utf-8", errors="replace").read()
    held = re.search(r"^.*Test +#\d+: held .*$", ctest_log, re.M)
    if status is None or held is None or "Timeout" not in held.group(0):
        stop_run()
        report.fail("timeout: the held test did not end by its TIMEOUT; ctest said:",
                    ctest_log.rstrip("\n").split("\n"))
        sys.exit(1)
    seconds = float(re.search(r"([\d.]+) sec", held.group(0)).group(1))
    if seconds > TIMEOUT + 5:
        report.fail(f"timeout: the held test took {seconds} s, past its TIMEOUT of {TIMEOUT} s: "
                    f"{held.group(0).strip()}")
    else:
        report.ok(f"timeout: the held test ended after {seconds} s ({held.group(0).strip()})")
    if waits.until(GRACE, lambda: not common.run_processes(tag)):
        report.ok("timeout: nothing of the run left")
    else:
        report.fail(f"timeout: left running {GRACE} s after the run:", common.describe(tag))
    logs = f"{prefix}-logs"
    unfinished = sorted(os.listdir(f"{logs}/unfinished")) if os.path.isdir(f"{logs}/unfinished") else []
    if os.path.isfile(f"{logs}/xvfb.log") and os.path.isfile(f"{logs}/wine.log") and unfinished:
        commands = [line[:80] for name in unfinished
                    for line in open(f"{logs}/unfinished/{name}", encoding="utf-8").read().split("\n")
                    if line.startswith("command:")]
        report.ok(f"timeout: the prefix's logs kept in {logs}: {', '.join(sorted(os.listdir(logs)))}, "
                  f"unfinished: {' '.join(commands)}")
    else:
        listed = ", ".join(sorted(os.listdir(logs))) if os.path.isdir(logs) else "no such folder"
        report.fail(f"timeout: no logs kept in {logs}: {listed}")
    left = [path for path in (prefix, f"{prefix}-session") if os.path.exists(path)]
    if left:
        report.fail(f"timeout: left: {' '.join(left)}")
    else:
        report.ok("timeout: no Wine prefix or session left")
    common.check_tmp_left(report, "timeout")
    sys.exit(1 if report.failed else 0)


if __name__ == "__main__":
    main()
