"""What the machinery's tests share: their report, and the runs of the test
command that they start, each the leader of a session of its own and told
from every other process by tags in its environment: QUOLBE_STOP_CHECK
names one run, QUOLBE_MACHINERY_TEST the test that started it.

A test stopped midway (Ctrl-C to a ctest run by hand, whose SIGINT reaches
the test but not its runs, in sessions of their own) or whose ctest was
killed outright (the kernel then sends the test SIGTERM) ends everything
that carries its tag at once: SIGTERM to all of it together, SIGKILL a
second later. It does not wait for each run's own stop, which a run's Wine
prefix may make last seconds."""
import ast
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "scripts"))
import processes  # noqa: E402  (the path above)

RUN_TAG = "QUOLBE_STOP_CHECK"
TEST_TAG = "QUOLBE_MACHINERY_TEST"
END_GRACE = 1  # seconds between SIGTERM and SIGKILL when a stopped test ends its runs
END_LOOKS = 5  # seconds at most that a stopped test looks for what its runs start meanwhile


class Report:
    """ok: and FAILED: lines; whether any check failed."""

    def __init__(self):
        self.failed = False

    def check(self, case, good, what):
        print(f"{'ok' if good else 'FAILED'}: {case}: {what}", flush=True)
        self.failed |= not good


class Runs:
    def __init__(self, name):
        self.signals = processes.Signals()
        processes.end_with_parent()
        self.tag = f"{name}-{os.getpid()}"
        self.cleanups = []  # what a stop removes once the runs have ended

    def environment(self, run_tag, **more):
        return dict(os.environ, **{RUN_TAG: run_tag, TEST_TAG: self.tag},
                    PYTHONDONTWRITEBYTECODE="1", **more)

    def start(self, command, run_tag, environment=None, **options):
        """COMMAND as the leader of a session of its own, tagged RUN_TAG."""
        return processes.start(command, env=environment or self.environment(run_tag), **options)

    @staticmethod
    def left(run_tag):
        """(pid, start time) of each process of the run still running."""
        return processes.processes_with_environment(RUN_TAG, run_tag)

    def check_stop(self):
        """Once a stop signal has come: everything of this test's runs ends,
        and then the test, by that signal. What a run starts meanwhile (a
        Wine prefix starting its services) is looked for again, until none
        is seen twice in a row."""
        if not self.signals.stopped:
            return
        deadline = processes.Deadline(END_LOOKS)
        seen_none = 0
        while seen_none < 2 and not deadline.passed():
            left = processes.processes_with_environment(TEST_TAG, self.tag)
            seen_none = 0 if left else seen_none + 1
            processes.end_processes(left, END_GRACE)
            time.sleep(0.05)
        for cleanup in self.cleanups:
            cleanup()
        processes.end_by_signal(self.signals.first)

    def wait(self, process, seconds):
        """Waits until PROCESS ends, for SECONDS at most; acts on a stop.
        Returns its status, or None when it still runs."""
        ended = processes.wait_for(process, self.signals, seconds)
        self.check_stop()
        return process.wait() if ended else None

    def sleep(self, seconds):
        self.signals.sleep(seconds)
        self.check_stop()

    def wait_until(self, seconds, condition, every=0.1):
        """Until CONDITION holds, looked at every EVERY seconds; False once
        SECONDS have gone."""
        deadline = processes.Deadline(seconds)
        while not condition():
            if deadline.passed():
                return False
            self.sleep(min(every, deadline.remaining()))
        return True


def read_text(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as text:
            return text.read()
    except OSError:
        return ""


def constant(source, name):
    """A constant of the runner, scripts/test/runner.py, as it is written
    there (its TIERS, its STOP_GRACE), read without running it."""
    with open(os.path.join(source, "scripts", "test", "runner.py"), encoding="utf-8") as runner:
        tree = ast.parse(runner.read())
    for node in tree.body:
        if isinstance(node, ast.Assign) and [getattr(t, "id", "") for t in node.targets] == [name]:
            return ast.literal_eval(node.value)
    raise SystemExit(f"runs.py: no {name} in scripts/test/runner.py")


def tiers(source):
    """The tiers that the runner starts."""
    return tuple(constant(source, "TIERS"))
