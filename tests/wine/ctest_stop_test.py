#!/usr/bin/python3
"""A bare ctest stopped by SIGINT to its process group, as Ctrl-C at a
terminal stops it, ends with everything it started within 10 s. A small
ctest project of its own, with a prefix, a display and a folder of its own
(tests/wine/wine_prefix.py's fixture, never the tier's prefixes), runs
several kinds of test at once (kinds below: Wine tests, a signing test
and a machinery test, each of the last two outside the prefix, as the
tier runs them); once each holds what it
starts, ctest's group gets SIGINT. ctest then ends without waiting for its
tests: each test, and the prefix's watchdog, end what is theirs.

The check is seen to fail in the same run: a project whose one test leaves
a process of a session of its own running (setsid) must be found to leave
it.

Usage: ctest_stop_test.py SOURCE_DIR SCRATCH KEEPER E2E UTILITY
"""
import os
import shutil
import signal
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
sys.path.insert(0, HERE)
import processes  # noqa: E402  (the paths above)
from wine_project import HELD_CASE, IN_PREFIX, Project, read, run_cases, until  # noqa: E402

LIMIT = 10    # seconds from the SIGINT until nothing of the run is left
READY = 150   # seconds for every test to hold what it starts, which only a failing run waits


def sleeping(project, command):
    return any(processes.command_line(pid) == command
               for pid, _ in processes.processes_with_environment("QUOLBE_WINE_PROJECT", project.tag))


def kinds(source, e2e, note):
    """The kinds of test held at the stop: name | command | what shows that
    it holds what it starts | whether it runs in the prefix (through
    in_prefix.py, whose mark it then leaves). The signing test and the
    machinery test are stand-ins held open, run as their kinds are: the
    first by the signing tests' own runner, the second on the machinery's
    runs.py."""
    held = f"{HERE}/held"
    return [
        ("wine_utility", IN_PREFIX + ["wine", e2e, "--gtest_also_run_disabled_tests",
                                      f"--gtest_filter={HELD_CASE}"],
         lambda project: project.utility_up(), True),
        ("stubborn_script", IN_PREFIX + ["bash", "-c", "trap '' INT TERM HUP; sleep 601 & wait"],
         lambda project: sleeping(project, "sleep 601"), True),
        ("signing_test", ["/usr/bin/python3", f"{source}/tests/release/signing/run_signing_test.py",
                          "120", f"{os.path.dirname(note)}/signing-run", f"{held}/signing_test.py",
                          note],
         lambda project: sleeping(project, "sleep 604"), False),
        ("machinery_test", ["/usr/bin/python3", f"{held}/machinery_test.py"],
         lambda project: sleeping(project, "sleep 605"), False),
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


def wine_case(report, source, scratch, keeper, e2e, utility):
    case = "SIGINT to a bare ctest"
    project = Project("ctest_stop", scratch, keeper, utility)
    note = f"{scratch}/signing-test-folders"
    rows = kinds(source, e2e, note)
    # The stand-ins run outside the prefix: its watchdog, which ends what
    # names the prefix, must not end them in their own stop's place.
    project.write([(name, command, 120, in_prefix) for name, command, _, in_prefix in rows],
                  jobs=8)
    seconds, left = stop(project, lambda p: all(holds(p) for _, _, holds, _ in rows))
    if seconds is None:
        report.check(case, False, "the tests never held what they start; ctest said:\n" +
                     project.log())
    else:
        report.check(case, not left and seconds < LIMIT,
                     f"ctest and everything it started ended {seconds:.1f} s after the signal, "
                     f"within {LIMIT} s" + ("" if not left else "; left: " + "; ".join(left)))
    folders = [path for path in (project.prefix, f"{project.prefix}-session",
                                 *read(note).splitlines()) if os.path.exists(path)]
    report.check(case, not folders, "no prefix, session, signing test's run folder or copy "
                 "of a secret left" + ("" if not folders else ": " + " ".join(folders)))
    logs = f"{project.prefix}-logs/unfinished"
    marks = [read(f"{logs}/{name}") for name in (os.listdir(logs) if os.path.isdir(logs) else [])]
    for name, command, _, in_prefix in rows:
        if in_prefix:
            mark = next((mark for mark in marks if f"command: {' '.join(command[2:])}\n" in mark),
                        "")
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
    source, scratch, keeper, e2e, utility = sys.argv[1:]
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    report = run_cases([wine_case, lambda report, *_: escape_case(report, scratch)],
                       source, scratch, keeper, e2e, utility)
    if not report.failed:
        shutil.rmtree(scratch, ignore_errors=True)
    sys.exit(1 if report.failed else 0)


if __name__ == "__main__":
    main()
