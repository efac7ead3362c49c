#!/usr/bin/env python3
"""The test command's runner, which scripts/test.sh hands over to once what
the tests need is installed: the native tier through the Win32 layer (with
the program's coverage), the same under AddressSanitizer and UBSan, short
fuzz runs of the pure code, clang-tidy over the program and the layer, and
the Win32 tier cross-built and run under Wine. The tiers depend on none of
each other: they run side by side, each a tier.py in a session of its own
with its own build folder and logs, and every tier runs even when another
fails. While they run it says how far each has come (progress.py); the run
ends with a summary of each (results.py) and the coverage line
(coverage.py), and exits 0 when every tier passed, 1 otherwise.

Ctrl-C (SIGINT), SIGTERM, SIGHUP, or the output going away (a closed
terminal, the reader at the end of a pipe ending) stop the whole run:
every tier's process group gets SIGTERM, and SIGKILL for what is left of
it after a grace measured by the clock; the run then names the Wine logs
that were kept, prints the summary and ends by the signal (SIGPIPE for a
pipe's reader that went). Further signals during the stop change nothing.
Ctrl-Z (SIGTSTP) stops every tier's group and then the runner; `fg`
continues them all.

Usage: runner.py   (from scripts/test.sh)
"""
import glob
import os
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import processes  # noqa: E402  (the path above)
import coverage  # noqa: E402  (beside this file)
import progress  # noqa: E402
import results  # noqa: E402

TIERS = ("native", "native-asan", "fuzz", "tidy", "win32")
# The win32 tier takes longest by far: it starts first, and the others
# yield the processors to it.
FIRST = "win32"
OTHERS_NICE = 10
STOP_GRACE = 6  # seconds for a stopped tier's processes to end before they are killed
SETTLE = 10     # seconds for what a tier started to end once it has (a prefix's watchdog)
LOOK_EVERY = 0.5  # seconds between looks at the tiers' logs
# A test stopped by the run's stop names the signal that came to the run,
# whatever signal reached it (tests/wine/in_prefix.py).
STOPPED_BY = os.path.join(ROOT, "build", "test-run-stopped-by")


class Tier:
    """One tier: its process (the leader of its group, left unreaped until
    the group has gone, so that the group's id stays its own), when it
    started, where it is (running; settling, once the leader has ended and
    what it started may not have; ended) and what came of it."""

    def __init__(self, preset, output):
        self.preset = preset
        self.process = None
        self.started = None
        self.state = "waiting"
        self.result = None
        self.settle = None
        self.progress = progress.TierProgress(preset, output)

    def seconds(self):
        return round(time.monotonic() - self.started)

    def active(self):
        """Its group may hold processes: its leader is not reaped yet."""
        return self.state in ("running", "settling")


class Run:
    def __init__(self):
        self.output = progress.Output()
        self.signals = processes.Signals(suspend=True)
        self.started = time.monotonic()
        self.tiers = {preset: Tier(preset, self.output) for preset in TIERS}
        # Python writes no bytecode into the checkout while its tests run.
        self.environment = dict(os.environ, QUOLBE_RUN_STOPPED_BY=STOPPED_BY,
                                PYTHONDONTWRITEBYTECODE="1")

    def say(self, line):
        self.output.say(line)

    # --- Starting and following the tiers ----------------------------------

    def start(self, tier, nice=0):
        preset = tier.preset
        # The last run's logs go first: the progress reads them from the start.
        for name in ("build-output.log", "ctest-output.log", "ctest-junit.xml"):
            path = os.path.join("build", preset, name)
            if os.path.exists(path):
                os.remove(path)
        command = [sys.executable, os.path.join(HERE, "tier.py"), preset]
        if nice:
            command = ["nice", "-n", str(nice)] + command
        tier.started = time.monotonic()
        tier.process = processes.start(command, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                       env=self.environment)
        tier.state = "running"
        self.say(f"test.sh: {preset} started; its logs: build/{preset}/build-output.log, "
                 f"build/{preset}/ctest-output.log")

    def advance(self, tier):
        """Notes that a tier's leader has ended, and then that everything the
        tier started has, killing what is left after the settle."""
        if tier.state == "running" and processes.has_ended(tier.process):
            tier.progress.follow()
            self.record_end(tier, processes.exit_status(tier.process))
            tier.state = "settling"
            tier.settle = processes.Deadline(SETTLE)
        if tier.state == "settling":
            members = processes.group_members(tier.process.pid)
            if members and not tier.settle.passed():
                return
            if members:
                self.say(f"test.sh: {tier.preset}: still running {SETTLE} s after its end, "
                         "now killed:")
                self.say_processes(members)
                processes.signal_group(tier.process.pid, signal.SIGKILL)
            tier.process.wait()
            tier.state = "ended"
            self.report_kept_logs(tier)

    def record_end(self, tier, status):
        preset = tier.preset
        seconds = tier.seconds()
        if status == 0:
            tier.result = results.tests(os.path.join("build", preset, "ctest-junit.xml"),
                                        seconds, tier.progress.words,
                                        f"build/{preset}/ctest-output.log")
        elif status in (3, 4):
            tier.result = results.broken("configure" if status == 3 else "build", seconds)
            log = f"build/{preset}/build-output.log"
            self.say(f"test.sh: {preset}: the end of {log}:")
            for line in last_lines(log, 30):
                self.say(f"    {line}")
        else:
            tier.result = results.broken(f"run (tier.py ended with status {status})", seconds)
        tier.progress.phase = "ended"
        self.say(f"test.sh: {preset} ended: {tier.result.text}")

    def report_kept_logs(self, tier):
        """The logs that a Wine prefix of the tier kept (tests/wine/wine_prefix.py)."""
        for logs in sorted(glob.glob(os.path.join("build", glob.escape(tier.preset), "*-logs"))):
            if os.path.isfile(os.path.join(logs, ".wine_prefix.sh")):
                self.say(f"test.sh: {tier.preset}: a Wine test failed or did not finish; the "
                         f"logs of its prefix are kept in {logs}/")

    def say_processes(self, pids):
        for pid in pids:
            self.say(f"    {processes.describe(pid)}")

    def draw_status(self):
        pieces = " | ".join(tier.progress.piece() for tier in self.tiers.values())
        self.output.status(f"test.sh: {round(time.monotonic() - self.started)} s: {pieces}")

    # --- The run --------------------------------------------------------------

    def main(self):
        os.makedirs("build", exist_ok=True)
        remove(STOPPED_BY)
        order = [FIRST] + [preset for preset in TIERS if preset != FIRST]
        for preset in order:
            self.check_stop()
            self.start(self.tiers[preset], 0 if preset == FIRST else OTHERS_NICE)
        while any(tier.state != "ended" for tier in self.tiers.values()):
            self.check_stop()
            for tier in self.tiers.values():
                tier.progress.follow()
                self.advance(tier)
            self.draw_status()
            if self.signals.wait(LOOK_EVERY, [self.output.fd]):
                self.output.gone = True
        self.output.clear_status()
        return 1 if self.print_summary() else 0

    def check_stop(self):
        """Acts on what came: a stop signal, the output gone, Ctrl-Z."""
        if self.signals.suspend_pending:
            self.signals.suspend_pending = False
            self.output.clear_status()
            processes.suspend_with([tier.process.pid for tier in self.tiers.values()
                                    if tier.active()])
        if self.signals.stopped:
            self.stop(self.signals.first)
        if self.output.gone:
            self.stop(signal.SIGHUP if self.output.terminal else signal.SIGPIPE)

    def stop(self, number):
        """Every tier's group is ended; then the kept logs and the summary,
        with the tiers that the stop cut short counted as failed; then the
        end, by the signal that came."""
        name = processes.signal_name(number)
        self.say(f"test.sh: {name}: stopping every tier: SIGTERM now, SIGKILL {STOP_GRACE} s "
                 "later for what is left of one")
        with open(STOPPED_BY, "w", encoding="utf-8") as note:
            note.write(f"{name}\n")
        active = [tier for tier in self.tiers.values() if tier.active()]
        sent = time.monotonic()
        killed = processes.end_groups([tier.process.pid for tier in active], STOP_GRACE)
        if not killed:
            self.say(f"test.sh: every tier ended {time.monotonic() - sent:.1f} s after SIGTERM")
        for tier in active:
            if tier.process.pid in killed:
                self.say(f"test.sh: {tier.preset}: still running {STOP_GRACE} s after SIGTERM, "
                         "now killed:")
                for line in killed[tier.process.pid]:
                    self.say(f"    {line}")
        for tier in self.tiers.values():
            if not tier.active():
                continue
            tier.progress.follow()
            if tier.state == "running":
                tier.result = results.stopped(name, tier.seconds(), tier.progress.done,
                                              tier.progress.total)
            tier.process.wait()
            tier.state = "ended"
            self.report_kept_logs(tier)
        remove(STOPPED_BY)
        self.print_summary()
        processes.end_by_signal(number)

    def print_summary(self):
        lines, failed = results.summary(
            [(preset, tier.result) for preset, tier in self.tiers.items()], coverage.line(ROOT))
        for line in lines:
            self.output.write(line + "\n")
        return failed


def last_lines(path, count):
    try:
        with open(path, "rb") as log:
            return log.read().decode("utf-8", errors="replace").splitlines()[-count:]
    except OSError:
        return []


def remove(path):
    try:
        os.remove(path)
    except FileNotFoundError:
        pass


if __name__ == "__main__":
    os.chdir(ROOT)
    sys.exit(Run().main())
