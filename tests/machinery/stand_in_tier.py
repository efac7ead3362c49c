#!/usr/bin/env python3
"""A tier of the checkout that checkout.py makes, in place of
scripts/test/tier.py: with the same logs and exit statuses, it does what
outcomes/PRESET says, and notes in started/PRESET that it has started. It
watches nothing: what is left of it after a stop was left by the runner.

  passed          a ctest run whose two tests pass
  failed          a ctest run where three of six fail, one at its TIMEOUT
                  and one whose program is missing; one is skipped, and a
                  seventh is disabled
  configure       the configure step fails (status 3)
  build           the build fails (status 4)
  no-results      ctest ends without writing its JUnit XML
  broken-results  ctest's JUnit XML is cut short
  died            the tier ends with a status of no step (9)
  sleeps          two children in the tier's group, until they are stopped
  wine            the ctest project in wine-project/ (stop_test.py)
  coverage        passed, and a coverage report written after the build
  stale-coverage  passed, beside a coverage report older than the build

Usage: tier.py PRESET
"""
import os
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
COVERAGE = "lines 50.0 % (1 of 2), branches 25.0 % (1 of 4)"


def ctest(preset, project, junit=True):
    command = ["ctest", "--test-dir", project]
    if junit:
        command += ["--output-junit", os.path.abspath(f"build/{preset}/ctest-junit.xml")]
    with open(f"build/{preset}/ctest-output.log", "wb") as log:
        subprocess.run(command, stdout=log, stderr=subprocess.STDOUT)


def coverage_report(age):
    """A report AGE seconds older than now."""
    os.makedirs("build/native/coverage", exist_ok=True)
    with open("build/native/coverage/summary.txt", "w", encoding="utf-8") as summary:
        summary.write(COVERAGE + "\n")
    now = time.time()
    os.utime("build/native/coverage/summary.txt", (now - age, now - age))


def main():
    if len(sys.argv) != 2:
        print("usage: tier.py PRESET", file=sys.stderr)
        return 2
    preset = sys.argv[1]
    os.chdir(ROOT)
    os.makedirs(f"build/{preset}", exist_ok=True)
    os.makedirs("started", exist_ok=True)
    try:
        with open(f"outcomes/{preset}", encoding="utf-8") as given:
            outcome = given.read().strip()
    except FileNotFoundError:
        outcome = "passed"
    log = open(f"build/{preset}/build-output.log", "w", encoding="utf-8", buffering=1)
    os.dup2(log.fileno(), 1)
    os.dup2(log.fileno(), 2)
    sys.stdout = log
    open(f"started/{preset}", "w").close()
    if outcome == "stale-coverage":
        coverage_report(60)
    print("[ 50%] Building the stand-in")
    projects = {"passed": "projects/passed", "failed": "projects/failed",
                "coverage": "projects/passed", "stale-coverage": "projects/passed",
                "no-results": "projects/passed", "broken-results": "projects/passed",
                "wine": "wine-project"}
    if outcome in projects:
        project = projects[outcome]
        count = open(f"{project}/CTestTestfile.cmake", encoding="utf-8").read().count("add_test(")
        print(f"tier.py: Total Tests: {count}")
        ctest(preset, project, junit=outcome != "no-results")
        if outcome == "broken-results":
            with open(f"build/{preset}/ctest-junit.xml", "r+", encoding="utf-8") as junit:
                junit.truncate(len(junit.read()) // 2)
        if outcome == "coverage":
            coverage_report(0)
        return 0
    if outcome == "configure":
        print("CMake Error: the configure step's fault")
        return 3
    if outcome == "build":
        print("error: the build's fault")
        return 4
    if outcome == "died":
        return 9
    if outcome == "sleeps":
        print("tier.py: Total Tests: 2")
        sleepers = [subprocess.Popen(["sleep", "300"]) for _ in range(2)]
        for sleeper in sleepers:
            sleeper.wait()
        return 0
    print(f"tier.py: no outcome {outcome}", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
