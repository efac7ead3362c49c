#!/usr/bin/python3
"""A bare ctest stopped by SIGINT to its process group, as Ctrl-C at a
terminal stops it, ends with everything it started within 10 s. A small
ctest project of its own, with a prefix, a display and a folder of its own
(tests/wine/wine_prefix.py's fixture, never the tier's prefixes), runs
several kinds of test at once (KINDS below); once each holds what it
starts, ctest's group gets SIGINT. ctest then ends without waiting for its
tests: each test, and the prefix's watchdog, end what is theirs.

The check is seen to fail in the same run: a project whose one test leaves
a process of a session of its own running (setsid) must be found to leave
it.

Usage: ctest_stop_test.py SOURCE_DIR SCRATCH KEEPER E2E UTILITY
"""
import concurrent.futures
import os
import shutil
import signal
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
sys.path.insert(0, HERE)
import processes  # noqa: E402  (the paths above)
from wine_project import HELD_CASE, IN_PREFIX, Project, Report, read, until  # noqa: E402

LIMIT = 10    # seconds from the SIGINT until nothing of the run is left
READY = 150   # seconds for every test to hold what it starts, which only a failing run waits


def sleeping(project, command):
    return any(processes.command_line(pid) == command
               for pid, _ in processes.processes_with_environment("QUOLBE_WINE_PROJECT", project.tag))


def kinds(e2e):
    """The kinds of test held at the stop: name | command | what shows
    that it holds what it starts. A signing test (its runner,
    tests/release/signing/run_signing_test.sh, and its time-stamp servers)
    and a machinery test (tests/machinery/, a run of test.sh) are rows of
    the same form, with their commands as `ctest --preset win32 -N -V`
    gives them, once their runners end at once with their ctest."""
    return [
        ("wine_utility", IN_PREFIX + ["wine", e2e, "--gtest_also_run_disabled_tests",
                                      f"--gtest_filter={HELD_CASE}"],
         lambda project: project.utility_up()),
        ("stubborn_script", IN_PREFIX + ["bash", "-c", "trap '' INT TERM HUP; sleep 601 & wait"],
         lambda project: sleeping(project, "sleep 601")),
    ]


def stop(project, ready):
    """Starts the project's ctest, and once READY holds sends SIGINT to its
    group. Returns the seconds until nothing of the run was left (None: not
    ready) and what was left LIMIT seconds after the signal."""
    project.start()
    if not until(READY, lambda: ready(project) or project.run.poll() is not None):
        return None, []
    if project.run.poll() is not None:
        return None, []
    started = time.monotonic()
    os.killpg(project.run.pid, signal.SIGINT)
    deadline = processes.Deadline(LIMIT)
    while not deadline.passed() and (project.run.poll() is None or project.processes()):
        time.sleep(0.05)
    seconds = time.monotonic() - started
    left = [processes.describe(pid) for pid, _ in project.processes()]
    if project.run.poll() is None:
        left.insert(0, processes.describe(project.run.pid))
    return seconds, left


def wine_case(report, scratch, keeper, e2e, utility):
    case = "SIGINT to a bare ctest"
    project = Project("ctest_stop", scratch, keeper, utility)
    rows = kinds(e2e)
    project.write([(name, command, 120) for name, command, _ in rows], jobs=8)
    seconds, left = stop(project, lambda p: all(holds(p) for _, _, holds in rows))
    if seconds is None:
        report.check(case, False, "the tests never held what they start; ctest said:\n" +
                     project.log())
    else:
        report.check(case, not left and seconds < LIMIT,
                     f"ctest and everything it started ended {seconds:.1f} s after the signal, "
                     f"within {LIMIT} s" + ("" if not left else "; left: " + "; ".join(left)))
    folders = [path for path in (project.prefix, f"{project.prefix}-session")
               if os.path.exists(path)]
    report.check(case, not folders, "no prefix or session left" +
                 ("" if not folders else ": " + " ".join(folders)))
    logs = f"{project.prefix}-logs/unfinished"
    marks = [read(f"{logs}/{name}") for name in (os.listdir(logs) if os.path.isdir(logs) else [])]
    for name, command, _ in rows:
        mark = next((mark for mark in marks if f"command: {' '.join(command[2:])}\n" in mark), "")
        report.check(case, "\nstopped by SIGINT\n" in mark,
                     f"{name}: its mark is kept, stopped by SIGINT: {mark!r}")
    project.end_what_is_left()


def escape_case(report, scratch):
    case = "a test that leaves a process"
    project = Project("ctest_stop_escape", scratch)
    project.write([("escaped", ["bash", "-c", "setsid sleep 602 & sleep 603"], 60)], prefix=False)
    seconds, left = stop(project, lambda p: sleeping(p, "sleep 602") and sleeping(p, "sleep 603"))
    report.check(case, seconds is not None and any(line.endswith(" sleep 602") for line in left),
                 f"the same check finds the process that outlived the stop: {left}")
    project.end_what_is_left()


def main():
    if len(sys.argv) != 6:
        print(__doc__.split("Usage: ")[1], end="", file=sys.stderr)
        sys.exit(2)
    _, scratch, keeper, e2e, utility = sys.argv[1:]
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    report = Report()
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        futures = [pool.submit(wine_case, report, scratch, keeper, e2e, utility),
                   pool.submit(escape_case, report, scratch)]
        for future in futures:
            future.result()
    if not report.failed:
        shutil.rmtree(scratch, ignore_errors=True)
    sys.exit(1 if report.failed else 0)


if __name__ == "__main__":
    main()
