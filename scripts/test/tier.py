#!/usr/bin/env python3
"""One tier of the test command: configures, builds and tests one preset,
with its output in the preset's build folder:

  build/PRESET/build-output.log  the configure and build steps, then the
                                 line "tier.py: Total Tests: N"
  build/PRESET/ctest-output.log  ctest's output
  build/PRESET/ctest-junit.xml   ctest's results (--output-junit)

The runner (runner.py) starts it as the leader of a session of its own:
whatever the tier runs is in its process group, which the runner stops,
suspends and ends whole. A tier whose runner has gone without ending it
(killed outright) ends its group itself, so that no tier outlives its run.

Exit status: 0 once ctest has run, whatever its tests did; 3 when the
configure step failed; 4 when the build failed, and then no test runs (the
build folder still holds the last good build's programs); 2 for a usage
error; 128 + the signal's number when a signal stopped it.

Usage: tier.py PRESET
"""
import json
import os
import shutil
import signal
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import processes  # noqa: E402  (the path above)

NAME = "tier.py"
GRACE = 6  # seconds for the tier's group to end on a stop before SIGKILL
CONFIGURE_FAILED = 3
BUILD_FAILED = 4


def logs(preset):
    """The tier's build folder and its three outputs, from the checkout."""
    folder = os.path.join("build", preset)
    return (folder, os.path.join(folder, "build-output.log"),
            os.path.join(folder, "ctest-output.log"), os.path.join(folder, "ctest-junit.xml"))


class Steps:
    """The tier's commands, one after another, each in the tier's own
    process group; a stop signal ends the group and then the tier."""

    def __init__(self, signals, environment):
        self.signals = signals
        self.environment = environment

    def run(self, command, **options):
        process = subprocess.Popen(command, env=self.environment, stdin=subprocess.DEVNULL,
                                   **options)
        processes.wait_for(process, self.signals)
        if self.signals.stopped:
            self.stop(process)
        return process.wait()

    def stop(self, process):
        """The whole group gets SIGTERM: the runner sent it to every member
        already, but a tier whose runner has gone got it alone. Its members
        have the grace to end, cleaning up what they made (ctest itself ends
        at once, its tests and their prefixes' watchdogs do not); what is
        left after it is killed, this process with it."""
        number = self.signals.first
        os.killpg(os.getpgrp(), signal.SIGTERM)
        deadline = processes.Deadline(GRACE)
        while self.others() and not deadline.passed():
            process.poll()  # reaped once it has ended: it counts no more
            self.signals.wait(min(0.1, deadline.remaining()))
        if self.others():
            os.killpg(os.getpgrp(), signal.SIGKILL)
        processes.end_by_signal(number)

    @staticmethod
    def others():
        return [pid for pid in processes.group_members(os.getpgrp()) if pid != os.getpid()]


def main():
    if len(sys.argv) != 2:
        print(f"usage: {NAME} PRESET", file=sys.stderr)
        return 2
    preset = sys.argv[1]
    os.chdir(ROOT)
    signals = processes.Signals()
    if not processes.end_with_parent():
        return 1  # the runner had gone already
    folder, build_log, ctest_log, junit = logs(preset)
    os.makedirs(folder, exist_ok=True)
    for old in (ctest_log, junit):
        if os.path.exists(old):
            os.remove(old)
    with open(build_log, "wb", buffering=0) as log:
        os.dup2(log.fileno(), 1)
        os.dup2(log.fileno(), 2)
    # The build's own temporary files, in the build folder: a tool that
    # leaves some behind leaves them here, where the next build of the tier
    # removes them, not in /tmp.
    scratch = os.path.abspath(os.path.join(folder, "tmp"))
    shutil.rmtree(scratch, ignore_errors=True)
    os.mkdir(scratch)
    # Every compiler of the tier's builds, the shipped program's sub-build
    # among them, waits for a compile slot of the machine's (compile_slot.py).
    # CMake reads the variables at a build folder's first configure.
    launcher = os.path.join(ROOT, "scripts", "test", "compile_slot.py")
    steps = Steps(signals, dict(os.environ, TMPDIR=scratch, CMAKE_C_COMPILER_LAUNCHER=launcher,
                                CMAKE_CXX_COMPILER_LAUNCHER=launcher))
    if steps.run(["cmake", "--preset", preset]) != 0:
        return CONFIGURE_FAILED
    if steps.run(["cmake", "--build", "--preset", preset]) != 0:
        return BUILD_FAILED
    listing = os.path.join(folder, "ctest-tests.json")
    with open(listing, "wb") as out:
        steps.run(["ctest", "--preset", preset, "--show-only=json-v1"], stdout=out)
    try:
        with open(listing, encoding="utf-8") as tests:
            count = len(json.load(tests)["tests"])
    except (OSError, ValueError, KeyError):
        count = "?"
    print(f"{NAME}: Total Tests: {count}", flush=True)
    with open(ctest_log, "wb") as out:
        steps.run(["ctest", "--preset", preset, "--output-junit", os.path.abspath(junit)],
                  stdout=out, stderr=subprocess.STDOUT)
    return 0


if __name__ == "__main__":
    sys.exit(main())
