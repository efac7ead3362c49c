"""Small ctest projects of a test's own, for the Wine harness's tests that
run ctest itself: each with a prefix and a display of its own
(wine_prefix.py's fixture) or none, its tests run through in_prefix.py, and
a tag in the environment of every process of its run.
"""
import concurrent.futures
import os
import re
import signal
import subprocess
import time

import processes
import wine_server_folder

# Every project whose ctest has started, for the stop of the test.
started_projects = []

RUN_LIMIT = 170  # seconds for a project's whole ctest, which only a failing run reaches
LEFT_GRACE = 5   # seconds for what the run left to go once its ctest has ended
STOP_GRACE = 4   # seconds for a stopped project's tests to end what they started
HERE = os.path.dirname(os.path.abspath(__file__))
IN_PREFIX = ["/usr/bin/python3", f"{HERE}/in_prefix.py"]
HELD_CASE = "EndToEnd.DISABLED_HoldsTheUtilityOpenUntilEnded"


def read(path):
    try:
        with open(path, errors="replace") as file:
            return file.read()
    except OSError:
        return ""


def until(seconds, condition):
    deadline = processes.Deadline(seconds)
    while not condition():
        if deadline.passed():
            return False
        time.sleep(0.1)
    return True


def cmake_path(text):
    """TEXT as a quoted argument of a CTestTestfile.cmake holds it."""
    return text.replace("\\", "\\\\").replace('"', '\\"').replace("$", "\\$")


def kill_tree(pid):
    """PID and every process under it, outright: what ctest does to a test
    at its TIMEOUT."""
    children = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat", "rb") as stat:
                    if int(stat.read().rsplit(b")", 1)[1].split()[1]) == pid:
                        children.append(int(entry))
            except (OSError, IndexError, ValueError):
                pass
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    for child in children:
        kill_tree(child)


class Report:
    def __init__(self):
        self.failed = False

    def check(self, case, good, what):
        print(f"{'ok' if good else 'FAILED'}: {case}: {what}", flush=True)
        self.failed |= not good


class Project:
    """A ctest project of its own, with its prefix and its tag: every
    process of its run carries QUOLBE_WINE_PROJECT=TAG."""

    def __init__(self, name, scratch, keeper="", utility=""):
        self.name = name
        self.folder = f"{scratch}/{name}"
        self.prefix = f"{self.folder}/prefix"
        self.tag = f"{name}-{os.getpid()}"
        self.keeper = keeper
        windows_utility = "Z:" + utility.replace("/", "\\")
        self.environment = ";".join([
            f"WINEPREFIX={self.prefix}", "WINEARCH=win32", "WINEDEBUG=-all",
            "WINEDLLOVERRIDES=mscoree,mshtml=", "QUOLBE_THROWAWAY_REGISTRY=1",
            "QUOLBE_WINE_ARCH=win32", f"QUOLBE_EXE={windows_utility}"])
        self.run = None

    def write(self, tests, prefix=True, jobs=4):
        """TESTS: (name, command, TIMEOUT[, in the prefix]) of the tests,
        run in the project's prefix (or in none: with PREFIX false, or a
        test's fourth field false), up to JOBS at once."""
        os.makedirs(self.folder)
        self.jobs = jobs
        environment = cmake_path(self.environment)
        lines = []
        fixture = ""
        if prefix:
            script = cmake_path(f"{HERE}/wine_prefix.py")
            lines = [
                f'add_test(create /usr/bin/python3 "{script}" start "{cmake_path(self.prefix)}" '
                f'"{cmake_path(self.keeper)}")',
                f'set_tests_properties(create PROPERTIES FIXTURES_SETUP prefix '
                f'ENVIRONMENT "{environment}")',
                f'add_test(remove /usr/bin/python3 "{script}" end "{cmake_path(self.prefix)}")',
                f'set_tests_properties(remove PROPERTIES FIXTURES_CLEANUP prefix '
                f'ENVIRONMENT "{environment}")',
            ]
            fixture = "FIXTURES_REQUIRED prefix "
        for name, command, timeout, *in_prefix in tests:
            words = " ".join(f'"{cmake_path(word)}"' for word in command)
            lines.append(f"add_test({name} {words})")
            if in_prefix[:1] == [False]:
                lines.append(f"set_tests_properties({name} PROPERTIES TIMEOUT {timeout})")
                continue
            lines.append(f'set_tests_properties({name} PROPERTIES {fixture}'
                         f'ENVIRONMENT "{environment}" TIMEOUT {timeout})')
        with open(f"{self.folder}/CTestTestfile.cmake", "w") as file:
            file.write("\n".join(lines) + "\n")

    def start(self):
        with open(f"{self.folder}/ctest.log", "w") as log:
            self.run = processes.start(["ctest", "--test-dir", self.folder, "-V", f"-j{self.jobs}"],
                                       stdin=subprocess.DEVNULL, stdout=log,
                                       stderr=subprocess.STDOUT,
                                       env=dict(os.environ, QUOLBE_WINE_PROJECT=self.tag))
        started_projects.append(self)

    def wait(self):
        """Waits for the project's ctest, and prints how long each of its
        tests took."""
        try:
            status = self.run.wait(RUN_LIMIT)
        except subprocess.TimeoutExpired:
            processes.end_groups([self.run.pid], 2)
            status = self.run.wait()
        for line in self.log().splitlines():
            if re.match(r" *\d+/\d+ Test +#", line):
                print(f"{self.name}: {line.strip()}", flush=True)
        return status

    def log(self):
        return read(f"{self.folder}/ctest.log")

    def result(self, test):
        """ctest's line for TEST: 'Passed', '***Failed', '***Timeout'..."""
        found = re.search(rf"Test +#\d+: {test} \.+ *(\S+)", self.log())
        return found.group(1) if found else "not run"

    def output_of(self, test):
        """What the test printed, as ctest -V shows it (each line after 'N: ')."""
        number = re.search(rf"Test +#(\d+): {test} ", self.log())
        if number is None:
            return ""
        return "\n".join(line.split(": ", 1)[1] for line in self.log().splitlines()
                         if line.startswith(f"{number.group(1)}: "))

    def processes(self):
        """The run's processes, and any other whose environment names its
        prefix."""
        found = dict(processes.processes_with_environment("QUOLBE_WINE_PROJECT", self.tag))
        found.update(processes.processes_with_environment("WINEPREFIX", self.prefix))
        return sorted(found.items())

    def utility_up(self):
        return any("QuolbeChannel.exe" in processes.command_line(pid)
                   for pid, _ in processes.processes_with_environment("WINEPREFIX", self.prefix))

    def left_after_run(self):
        deadline = processes.Deadline(LEFT_GRACE)
        while self.processes() and not deadline.passed():
            time.sleep(0.1)
        return [processes.describe(pid) for pid, _ in self.processes()]

    def end_what_is_left(self):
        """After a check that failed: what the run left, ended here."""
        processes.end_processes(self.processes(), 2)


def run_cases(cases, *arguments):
    """Runs each case(report, *ARGUMENTS) side by side, each in a thread, and
    returns their report. The projects' ctest runs are in sessions of their
    own, which a stop of the test does not reach: a stop (Ctrl-C to the
    test's ctest, SIGTERM from the test command, its ctest gone) stops
    each, as Ctrl-C to it would, gives their tests STOP_GRACE seconds to end
    what they started, ends what is left and the Wine servers' folders, and
    then ends the test by the signal that came."""
    signals = processes.Signals()
    processes.end_with_parent()
    report = Report()
    with concurrent.futures.ThreadPoolExecutor(len(cases)) as pool:
        futures = [pool.submit(case, report, *arguments) for case in cases]
        while not all(future.done() for future in futures):
            signals.wait(0.2)
            if signals.stopped:
                stop_projects()
                processes.end_by_signal(signals.first)
        for future in futures:
            future.result()
    return report


def stop_projects():
    for project in started_projects:
        processes.signal_group(project.run.pid, signal.SIGINT)
    deadline = processes.Deadline(STOP_GRACE)
    while any(project.processes() for project in started_projects) and not deadline.passed():
        time.sleep(0.1)
    for project in started_projects:
        processes.end_processes(project.processes(), 1)
        wine_server_folder.remove_wine_server_folder(project.prefix)
