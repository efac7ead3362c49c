#!/usr/bin/env python3
"""Shows that a run of the real tiers ends whole, and at once, whenever it
is stopped, and that the next run passes without any cleaning by hand. It
makes a copy of this checkout as it would be committed, a git clone in
build/stop-check/checkout, and there runs scripts/test.sh, or ctest alone
for the win32 tier, once for each case below: at the case's moment the run
gets Ctrl-C on its terminal, SIGTERM or SIGKILL (case.py says what is
checked then). Then a test's TIMEOUT, in a small ctest project of the
check's own (timeout.py), and last a whole run of scripts/test.sh, which
must pass (passes.py). Every run has a /tmp and a /dev/shm of its own (a
mount namespace), so that what is left there is its own, and its processes
are told from any other run's by a variable in their environment.

Each step runs in a session of its own: a stop of the check (Ctrl-C,
SIGTERM, SIGHUP) reaches the step alone through this script, which sends
it SIGTERM; the step then stops its run and ends, and the check ends by
the signal that came.

Usage: tests/stop_check/run.sh [CASE...]   (every case by default; needs
       root, or unprivileged user namespaces, for unshare)
"""
import os
import shutil
import subprocess
import sys

import common

NAME = "run.sh"
WORK = os.path.join(common.CHECKOUT, "build", "stop-check")
COPY = os.path.join(WORK, "checkout")
STEP_GRACE = 20  # seconds for a stopped step to stop its run, past its own grace

# name | command | moment | signal; in this order, since the first two
# need a build to stop, and the others a build to have been made.
CASES = (
    ("build-ctrl-c", "test.sh", "building", "ctrl-c"),
    ("build-term", "test.sh", "building", "term"),
    ("native-ctrl-c", "test.sh", "native_tests", "ctrl-c"),
    ("fuzz-term", "test.sh", "fuzzing", "term"),
    ("e2e-ctrl-c", "test.sh", "e2e", "ctrl-c"),
    ("e2e-term", "test.sh", "e2e", "term"),
    ("screen-ctrl-c", "test.sh", "screen", "ctrl-c"),
    ("signing-ctrl-c", "test.sh", "signing", "ctrl-c"),
    ("signing-term", "test.sh", "signing", "term"),
    ("test-kill", "test.sh", "e2e", "kill"),
    ("ctest-ctrl-c", "ctest", "e2e", "ctrl-c"),
    ("ctest-term", "ctest", "e2e", "term"),
    ("ctest-kill", "ctest", "e2e", "kill"),
)
NAMES = [case[0] for case in CASES] + ["timeout", "passes"]


def isolated(command):
    """COMMAND in a mount namespace of its own, as root or as a user mapped
    to root; unshare runs it in its own place, so that a signal reaches it."""
    if os.geteuid() == 0:
        return ["unshare", "--mount", "--propagation", "private"] + command
    return ["unshare", "--user", "--map-root-user", "--mount", "--propagation", "private"] + command


def check_needs():
    """What the check needs, said plainly when it is not there."""
    tried = subprocess.run(isolated(["true"]), capture_output=True, text=True)
    if tried.returncode != 0:
        why = tried.stderr.strip() or "failed"
        print(f"{NAME}: cannot run: no mount namespace of its own (unshare: {why}); it needs root "
              "or unprivileged user namespaces", file=sys.stderr)
        sys.exit(1)


def make_copy():
    """The checkout as it would be committed: its commit, and over it every
    tracked file as it is now and every new one that is not ignored."""
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    subprocess.run(["git", "clone", "-q", common.CHECKOUT, COPY], check=True)
    listed = subprocess.run(["git", "-C", common.CHECKOUT, "ls-files", "-z", "--cached", "--others",
                             "--exclude-standard"], check=True, capture_output=True).stdout
    for name in filter(None, listed.decode().split("\0")):
        source, target = os.path.join(common.CHECKOUT, name), os.path.join(COPY, name)
        if os.path.lexists(source):
            os.makedirs(os.path.dirname(target), exist_ok=True)
            shutil.copy2(source, target, follow_symlinks=False)
        elif os.path.lexists(target):
            os.remove(target)
    # osslsigncode 2.5 as scripts/fetch-osslsigncode-2.5.sh unpacked it.
    tools = os.path.join(common.CHECKOUT, "build", "tools")
    if os.path.isdir(tools):
        shutil.copytree(tools, os.path.join(COPY, "build", "tools"), symlinks=True)


def unbuild():
    """A build to stop: none of the tiers is built."""
    for preset in ("native", "native-asan", "fuzz", "tidy", "win32"):
        shutil.rmtree(os.path.join(COPY, "build", preset), ignore_errors=True)


class Steps:
    def __init__(self):
        self.waits = common.Waits(self.stop_step)
        self.current = None
        self.failed = False

    def stop_step(self):
        if self.current is not None and self.current.poll() is None:
            self.current.terminate()
            try:
                self.current.wait(STEP_GRACE)
            except subprocess.TimeoutExpired:
                pass

    def run(self, name, script, *arguments):
        """One step, an isolated script of this folder; a step that failed is
        named, whether or not it said why."""
        self.current = common.processes.start(
            isolated([sys.executable, "-B", os.path.join(common.HERE, script), *arguments]))
        status = self.waits.process(self.current)
        self.current = None
        if status != 0:
            print(f"{NAME}: {name} ended with status {status}", flush=True)
            self.failed = True


def main():
    wanted = sys.argv[1:]
    unknown = [name for name in wanted if name not in NAMES]
    if unknown:
        print(f"usage: {NAME} [CASE...], CASE one of: {' '.join(NAMES)}", file=sys.stderr)
        sys.exit(2)
    steps = Steps()
    check_needs()
    make_copy()
    print(f"{NAME}: the copy of this checkout is {COPY}", flush=True)
    for name, command, moment, signal_name in CASES:
        if wanted and name not in wanted:
            continue
        if moment == "building":
            unbuild()
        folder = os.path.join(WORK, name)
        os.makedirs(folder, exist_ok=True)
        steps.run(name, "case.py", COPY, folder, name, command, moment, signal_name)
    if not wanted or "timeout" in wanted:
        steps.run("timeout", "timeout.py", os.path.join(COPY, "build", "win32"),
                  os.path.join(WORK, "timeout"))
    if not wanted or "passes" in wanted:
        folder = os.path.join(WORK, "passes")
        os.makedirs(folder, exist_ok=True)
        steps.run("passes", "passes.py", COPY, folder)
    if steps.failed:
        print(f"{NAME}: something outlived its run or was lost (see FAILED above)", file=sys.stderr)
        sys.exit(1)
    if not wanted or "passes" in wanted:
        print(f"{NAME}: every run ended whole, and the next one passed")
    else:
        print(f"{NAME}: every run ended whole")


if __name__ == "__main__":
    main()
