"""Runs one signing test so that nothing of it outlives it. The test gets a
run folder of its own (its PKI, its copy of the checkout, its scratch files,
its TMPDIR) and a folder of its own in /dev/shm, where release.sh copies a
secret read from a pipe (QUOLBE_SECRET_DIR), and runs as a job of its own
(processes.py), every process of it marked by QUOLBE_SIGNING_RUN in its
environment.
  - The test is stopped 30 s before ctest's TIMEOUT, which would kill it
    with SIGKILL, leaving its keys; when ctest ends without ending it (its
    parent gone: the kernel's parent-death signal, SIGHUP); and on SIGINT,
    SIGTERM or SIGHUP (Ctrl-C to a bare ctest reaches this script, not the
    test's own group).
  - However it ends, every process of it is ended (SIGTERM, then SIGKILL 2 s
    later) and both folders are removed; a signal then ends this script with
    the signal's status. A line that cannot be written (ctest gone) stops
    nothing.
  - A run killed by SIGKILL, which nothing sees, leaves them: the next run of
    the test removes them first, its processes too.
After a test that ends by itself, it also checks that the test left no
process running and no copy of a secret.

Usage: run_signing_test.py LIMIT RUN SCRIPT [ARGUMENT...]
  LIMIT   the test's TIMEOUT, in seconds (QUOLBE_SIGNING_BUDGET, when set, is
          the time the test may run instead of LIMIT - 30)
  RUN     the test's run folder, a path that is the test's own
  SCRIPT  the test, run with Debian's /usr/bin/python3
"""
import hashlib
import os
import shutil
import signal
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../scripts"))
import processes  # noqa: E402  (the path above)

NAME = "run_signing_test.py"
MARKER = "QUOLBE_SIGNING_RUN"
GRACE = 2


def say(text):
    """A line to ctest, which may be gone: then it goes nowhere."""
    try:
        sys.stdout.write(text + "\n")
        sys.stdout.flush()
    except (OSError, ValueError):
        pass


def described(found):
    return "\n".join(f"    {processes.describe(pid)}" for pid, _ in found)


class SigningRun:
    def __init__(self, run):
        self.run = run
        self.mark = os.path.join(run, ".signing-run")
        digest = hashlib.sha256(os.fsencode(run)).hexdigest()[:16]
        self.secrets = (f"/dev/shm/quolbe-signing-test.{digest}" if os.access("/dev/shm", os.W_OK)
                        else os.path.join(run, "secrets"))
        self.test = None

    def processes(self):
        """The processes of this run, from any earlier run of it too, however
        far from this script: their environment names the run folder."""
        return processes.processes_with_environment(MARKER, self.run)

    def clear_earlier_run(self):
        """What a run killed by SIGKILL left: only a run folder this script
        marked as its own, and the secret folder of that same path."""
        left = self.processes()
        if left:
            say(f"{NAME}: ending what an earlier run of this test left running:\n{described(left)}")
            processes.end_processes(left, 0)
        if os.path.lexists(self.run):
            if not os.path.isfile(self.mark):
                say(f"{NAME}: {self.run} is there and is no run folder of this script's: not removing it")
                sys.exit(1)
            say(f"{NAME}: removing what an earlier run of this test left in {self.run}")
            shutil.rmtree(self.run)
        if os.path.isdir(self.secrets) and os.stat(self.secrets).st_uid == os.getuid():
            listed = " ".join(sorted(os.listdir(self.secrets)))
            say(f"{NAME}: removing what an earlier run of this test left in {self.secrets}: {listed}")
            shutil.rmtree(self.secrets)

    def end_everything(self):
        """The test's group, and every process of the run wherever it is:
        SIGTERM, then SIGKILL to what is left GRACE seconds later, and
        SIGKILL at once to any that a dying one started meanwhile; returns
        once none is left, so that none writes into the folders as they go."""
        if self.test is not None:
            processes.signal_group(self.test.pid, signal.SIGTERM)
        processes.end_processes(self.processes(), GRACE)
        deadline = processes.Deadline(5)
        left = self.processes()
        while left and not deadline.passed():
            processes.end_processes(left, 0)
            time.sleep(0.05)
            left = self.processes()
        if self.test is not None:
            processes.end_groups([self.test.pid], 0)
            self.test.wait()

    def remove(self):
        for folder in (self.run, self.secrets):
            for _ in range(20):
                shutil.rmtree(folder, ignore_errors=True)
                if not os.path.lexists(folder):
                    break
                time.sleep(0.05)


def main(arguments):
    if len(arguments) < 3:
        say(f"usage: {NAME} LIMIT RUN SCRIPT [ARGUMENT...]")
        return 2
    limit, run, script = arguments[:3]
    if not limit.isdigit():
        say(f"{NAME}: LIMIT {limit} is not a number of seconds")
        return 2
    limit = int(limit)
    budget = int(os.environ.get("QUOLBE_SIGNING_BUDGET") or (limit - 30 if limit > 60 else limit // 2))
    signals = processes.Signals()
    # ctest gone (killed, or ended at once by Ctrl-C without waiting for its
    # tests) is a SIGHUP here.
    processes.end_with_parent(signal.SIGHUP)
    this = SigningRun(os.path.abspath(run))
    this.clear_earlier_run()
    if os.path.lexists(this.secrets):
        say(f"{NAME}: {this.secrets} is there and is no secret folder of this script's: not using it")
        return 1
    try:
        # From here on both folders are this run's, and go however it ends,
        # even before they are whole.
        os.makedirs(os.path.join(this.run, "tmp"))
        open(this.mark, "w").close()
        os.mkdir(this.secrets, 0o700)
        environment = dict(os.environ, TMPDIR=os.path.join(this.run, "tmp"),
                           QUOLBE_SECRET_DIR=this.secrets, QUOLBE_SIGNING_RUN=this.run,
                           QUOLBE_SIGNING_ENDS_AT=f"{time.monotonic() + budget:.3f}")
        this.test = processes.start(["/usr/bin/python3", script, *arguments[3:]], env=environment)
        ended = processes.wait_for(this.test, signals, timeout=budget)
        if not ended:
            why = {None: f"out of time after {budget} s", signal.SIGINT: "interrupted (SIGINT)",
                   signal.SIGTERM: "terminated (SIGTERM)",
                   signal.SIGHUP: "its ctest has gone, or its terminal (SIGHUP)"}[signals.first]
            say(f"{NAME}: {why}: stopping the test")
            this.end_everything()
            this.remove()
            say(f"{NAME}: its processes are ended, {this.run} and {this.secrets} removed")
            if signals.first is None:
                say(f"FAILED: the test did not end within {budget} s, {limit - budget} s before its "
                    f"TIMEOUT of {limit} s")
                return 1
            processes.end_by_signal(signals.first)
        # What the test left, though it ended by itself.
        status = 0 if this.test.wait() == 0 else 1
        left = this.processes()
        deadline = processes.Deadline(5)
        while left and not deadline.passed():
            signals.wait(0.1)
            left = this.processes()
        if left:
            say(f"FAILED: the test left processes running:\n{described(left)}")
            status = 1
        else:
            say("ok: the test left no process running")
        this.end_everything()
        listed = " ".join(sorted(os.listdir(this.secrets)))
        if listed:
            say(f"FAILED: the test left in {this.secrets}: {listed}")
            status = 1
        else:
            say(f"ok: the test left no copy of a secret in {this.secrets}")
        if signals.stopped:
            processes.end_by_signal(signals.first)
        return status
    finally:
        if this.test is not None and not processes.has_ended(this.test):
            this.end_everything()
        this.remove()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
