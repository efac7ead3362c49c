"""Shows that nothing of the signing tests outlives their ctest run, however
it ends, and that a run after one killed by SIGKILL passes and removes what
that one left. It runs the real signing tests of a win32 build (ctest -R
'^release_sign|^release_attach|^release_claim') and ends the run:
  interrupt  SIGINT to ctest's process group, as Ctrl-C sends it, at a few
             moments: while the tests make their PKI and copies, while they
             sign and stamp, while the long tables run (ctest ends at once,
             without waiting for its tests);
  terminate  SIGTERM to ctest alone, as a test writes a line;
  timeout    a test whose time runs out stops itself before ctest's TIMEOUT
             (--stop-time shortens the TIMEOUT, QUOLBE_SIGNING_BUDGET the
             test's own time);
  kill       a test that ctest kills at its TIMEOUT (SIGKILL to the test's
             processes), and SIGKILL to every process of the run; each is
             followed by a run that must pass.
After each, it lists what is left of the run: its processes (the runners,
the tests, release.sh, openssl, osslsigncode, the time-stamp servers,
SoftHSM's users), what is in /tmp and /dev/shm, and the keys, secrets and
run folders in the build folder. It looks at its own run alone: it runs in
a mount namespace of its own, with /tmp and /dev/shm empty and private
(unshare; as root, or through a user namespace), and counts as the run's
the processes that name the build's signing folder in their command line or
environment. Each check prints ok: or FAILED: lines.

Usage: interrupt_check.py [BUILD_DIR [CHECK...]]
  BUILD_DIR  build/win32 by default, built with the win32 preset
  CHECK      interrupt, terminate, timeout, kill_at_timeout or kill: runs only
             the cases of the checks named, once for each time it is named
             (every case once by default)
"""
import datetime
import os
import re
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../../../scripts"))
import processes  # noqa: E402  (the path above)

NAME = "interrupt_check.py"
ALL_CHECKS = [("interrupt", 3), ("interrupt", 12), ("interrupt", 30), ("terminate", 15),
              ("timeout", None), ("kill_at_timeout", None), ("kill", None)]
TESTS = "^release_sign|^release_attach|^release_claim"
GRACE = 10  # seconds for everything to end after the signal
INPUTS = "release_signing_inputs"


def usage():
    print(f"usage: {NAME} [BUILD_DIR [CHECK...]]   (CHECK: interrupt, terminate, timeout, "
          "kill_at_timeout or kill)", file=sys.stderr)
    sys.exit(2)


class Check:
    def __init__(self, build):
        self.build = build
        self.work = os.path.join(build, "tests", "release", "signing")
        self.log = os.path.join(build, "interrupt_check-ctest.log")
        self.ctest = None
        self.started = 0

    # --- The run's processes and files -------------------------------------

    def run_processes(self):
        """(pid, what it runs) of ctest, and of every process whose command
        line or environment names the signing folder."""
        found = []
        for pid in (int(name) for name in os.listdir("/proc") if name.isdigit()):
            if pid == os.getpid():
                continue
            line = processes.command_line(pid, 100000)
            if not line:
                continue
            ours = self.ctest is not None and pid == self.ctest.pid and processes.start_time(pid)
            if not ours and f"{self.work}/" not in line:
                environment = processes.environment_of(pid) or {}
                if not environment.get("QUOLBE_SIGNING_RUN", "").startswith(f"{self.work}/"):
                    continue
            if processes.start_time(pid) is not None:
                found.append((pid, line[:150]))
        return found

    def names(self):
        counted = {}
        for _, line in self.run_processes():
            program = os.path.basename(line.split(" ", 1)[0])
            counted[program] = counted.get(program, 0) + 1
        return " ".join(f"{count} {program}" for program, count in sorted(counted.items()))

    def left_files(self):
        left = []
        if os.path.isdir(self.work):
            left += [f"    {os.path.join(self.work, name)}" for name in sorted(os.listdir(self.work))
                     if name != "signed"]
            secrets = []
            for folder, subfolders, files in os.walk(self.work):
                for name in files + subfolders:
                    if (name.endswith((".key", ".p12")) or name in ("password", "pin", "token")
                            or name.startswith("release-secret.")):
                        secrets.append(f"    a key or secret: {os.path.join(folder, name)}")
            left += secrets[:8]
        for folder in ("/tmp", "/dev/shm"):
            left += [f"    {os.path.join(folder, name)}" for name in sorted(os.listdir(folder))]
        return left

    def wait_until(self, seconds, condition):
        deadline = processes.Deadline(seconds)
        while not condition():
            if deadline.passed():
                return False
            time.sleep(0.2)
        return True

    def report(self, how, since, what):
        """ok when nothing of the run is left within the grace after SINCE (a
        time.monotonic()), the moment of WHAT."""
        status = True
        if self.wait_until(GRACE, lambda: not self.run_processes()):
            print(f"ok: {how}: nothing left running, {time.monotonic() - since:.0f} s after {what}")
        else:
            print(f"FAILED: {how}: left running after {GRACE} s:")
            for pid, line in self.run_processes():
                print(f"    {pid} {line}")
            status = False
        left = self.left_files()
        if not left:
            print(f"ok: {how}: no key, secret, run folder or lock in the build folder, nothing in /tmp "
                  "or /dev/shm")
        else:
            print(f"FAILED: {how}: left:")
            print("\n".join(left))
            status = False
        return status

    # --- Runs of ctest --------------------------------------------------------

    def start_run(self, selected, *options, environment=None):
        """The ctest of the tests that SELECTED matches, as a job of its own,
        as a shell runs a command in the foreground."""
        self.started = time.monotonic()
        with open(self.log, "wb") as out:
            self.ctest = processes.start(["ctest", "--test-dir", self.build, "-R", selected, "-j", "14",
                                          "--output-on-failure", *options],
                                         stdout=out, stderr=subprocess.STDOUT,
                                         env=dict(os.environ, **(environment or {})))

    def wait_ctest(self):
        self.ctest.wait()

    def clean_up(self):
        """Ends what a failed check left: every process of the run, by its id."""
        for pid, _ in self.run_processes():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.wait_until(5, lambda: not self.run_processes())

    def keep_log(self, case):
        kept = os.path.join(self.build, f"interrupt_check-{case}.log")
        shutil.copyfile(self.log, kept)
        print(f"    (ctest's output: {kept})")

    def log_text(self):
        with open(self.log, encoding="utf-8", errors="replace") as file:
            return file.read()

    def ctest_line(self, test):
        found = re.search(rf"Test +#[0-9]+: {test} .*", self.log_text())
        return found.group(0) if found else f"(no line for {test})"

    def signing(self):
        """A release.sh of the run runs: its test is past its start, its keys
        made, and not near its end."""
        return any("/scripts/release/main.py" in processes.command_line(pid, 100000)
                   for pid, _ in self.run_processes())

    def mid_run(self):
        """Some test's run folder is there (run_signing_test.py marks it)."""
        return os.path.isdir(self.work) and any(
            os.path.exists(os.path.join(self.work, name, ".signing-run")) for name in os.listdir(self.work))

    def hold_run(self, number, tests_only=False):
        """NUMBER (SIGSTOP, SIGCONT) to every process of the run but ctest
        (with TESTS_ONLY, to the tests' own, which run_signing_test.py marks in
        their environment, not to itself), until none is left that has not had
        it (a process may start another as it is stopped)."""
        held = set()
        while True:
            more = False
            for pid, _ in self.run_processes():
                if pid == self.ctest.pid or pid in held:
                    continue
                if tests_only and "QUOLBE_SIGNING_RUN" not in (processes.environment_of(pid) or {}):
                    continue
                try:
                    os.kill(pid, number)
                except ProcessLookupError:
                    pass
                held.add(pid)
                more = True
            if not more:
                return

    # --- The checks ----------------------------------------------------------

    def interrupt(self, moment):
        self.start_run(TESTS)
        time.sleep(moment)
        print(f"running after {moment} s: {self.names()}")
        stopped_at = time.monotonic()
        processes.signal_group(self.ctest.pid, signal.SIGINT)
        self.wait_ctest()
        status = self.report(f"SIGINT to ctest's process group after {moment} s", stopped_at, "the signal")
        self.keep_log(f"interrupt-{moment}")
        return status

    def terminate(self, moment):
        """SIGTERM to ctest alone ends ctest and nothing else: its tests'
        output, which ctest read, has no reader from then on. It comes as a
        test writes (ctest -V shows it), so that a test meets that at once."""
        self.start_run(TESTS, "-V")
        time.sleep(moment)
        size = os.path.getsize(self.log)

        def wrote():
            with open(self.log, "rb") as file:
                file.seek(size)
                return re.search(rb"^[0-9]+: (ok|FAILED): ", file.read(), re.M) is not None
        if not self.wait_until(20, wrote):
            print(f"(no test wrote a line within 20 s after {moment} s)")
        print(f"running after {time.monotonic() - self.started:.0f} s, as a test writes: {self.names()}")
        stopped_at = time.monotonic()
        self.ctest.send_signal(signal.SIGTERM)
        self.wait_ctest()
        status = self.report(f"SIGTERM to ctest alone after {moment} s", stopped_at, "the signal")
        self.keep_log(f"terminate-{moment}")
        return status

    def timeout(self, _):
        """A test whose own time (12 s) runs out before its TIMEOUT (40 s from
        now) stops itself, cleans up and fails; ctest does not have to kill
        it. However fast the test is, its time runs out mid-run: once it
        signs, the test's own processes are held (SIGSTOP), not
        run_signing_test.py, until that says it is out of time; they then go
        on (SIGCONT), and meet its SIGTERM as they would have."""
        stop_time = (datetime.datetime.now() + datetime.timedelta(seconds=40)).strftime("%H:%M:%S")
        self.start_run(f"^{INPUTS}$", "-V", "--stop-time", stop_time,
                       environment={"QUOLBE_SIGNING_BUDGET": "12"})
        out_of_time = "run_signing_test.py: out of time after 12 s"
        if self.wait_until(10, self.signing):
            self.hold_run(signal.SIGSTOP, tests_only=True)
            print(f"the test held as it signs, {time.monotonic() - self.started:.0f} s in: {self.names()}")
            self.wait_until(20, lambda: out_of_time in self.log_text())
            self.hold_run(signal.SIGCONT, tests_only=True)
        self.wait_ctest()
        ended = time.monotonic()
        line = self.ctest_line(INPUTS)
        print(f"ctest: {line}")
        status = True
        if "Timeout" in line or out_of_time not in self.log_text():
            print("FAILED: a test out of its own time: it did not stop itself before its TIMEOUT")
            status = False
        else:
            print("ok: a test out of its own time stopped itself after 12 s, before its TIMEOUT")
        status = self.report("a test out of its own time", ended, "ctest ended") and status
        self.keep_log("timeout")
        return status

    def the_next_run_passes(self, selected):
        """After a run killed by SIGKILL, the next run of the same tests
        passes, removes what the killed one left, and leaves nothing."""
        self.start_run(selected, "-V")
        self.wait_ctest()
        ended = time.monotonic()
        text = self.log_text()
        for each in re.findall(r"^[0-9]+: run_signing_test.py: (?:ending|removing) .*$", text, re.M):
            print(f"    {each}")
        passed = re.search(r"^100% tests passed.*$", text, re.M)
        status = True
        if passed and "removing what an earlier run" in text:
            print(f"ok: the next run passes: {passed.group(0)}, and removed what the killed one left")
        else:
            summary = re.search(r"^[0-9]+% tests passed.*$", text, re.M)
            print(f"FAILED: the next run: {summary.group(0) if summary else 'no summary'}, or it did not "
                  "say it removed what the killed run left")
            status = False
        return self.report("the next run", ended, "ctest ended") and status

    def kill_at_timeout(self, _):
        """ctest kills a test at its TIMEOUT (30 s from now) with SIGKILL,
        which no script sees: its run folder and secret folder stay until its
        next run. However fast the test is, it is mid-run then: once it signs,
        every process of it is held (SIGSTOP) until ctest has killed it, and
        whatever ctest did not kill goes on (SIGCONT)."""
        stop_time = (datetime.datetime.now() + datetime.timedelta(seconds=30)).strftime("%H:%M:%S")
        self.start_run(f"^{INPUTS}$", "--stop-time", stop_time)
        status = True
        if self.wait_until(25, self.signing):
            self.hold_run(signal.SIGSTOP)
            print(f"held as it signs, {time.monotonic() - self.started:.0f} s in: {self.names()}")
        else:
            print(f"FAILED: {INPUTS} did not start signing within 25 s: ctest's TIMEOUT may come after its end")
            status = False
        self.wait_ctest()
        self.hold_run(signal.SIGCONT)
        line = self.ctest_line(INPUTS)
        print(f"ctest: {line}")
        if "Timeout" not in line:
            print("FAILED: ctest did not stop the test at its TIMEOUT")
            status = False
        print("left by the TIMEOUT's SIGKILL, for the next run to remove:")
        for pid, each in self.run_processes():
            print(f"    {pid} {each}")
        print("\n".join(self.left_files()))
        self.keep_log("kill-at-timeout")
        status = self.the_next_run_passes(f"^{INPUTS}$") and status
        self.keep_log("after-kill-at-timeout")
        return status

    def kill(self, _):
        """SIGKILL to ctest and every process of the run at once, 20 s in,
        while a test has its run folder."""
        self.start_run(TESTS)
        time.sleep(20)
        if not self.wait_until(10, self.mid_run):
            print("(no test had its run folder within 30 s)")
        print(f"running after {time.monotonic() - self.started:.0f} s: {self.names()}")
        processes.signal_group(self.ctest.pid, signal.SIGKILL)
        for pid, _ in self.run_processes():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.wait_ctest()
        self.wait_until(5, lambda: not self.run_processes())
        print("left by the SIGKILL, for the next run to remove:")
        for pid, each in self.run_processes():
            print(f"    {pid} {each}")
        print("\n".join(self.left_files()))
        self.keep_log("kill")
        status = self.the_next_run_passes(TESTS)
        self.keep_log("after-kill")
        return status


def main(arguments):
    checks = []
    for wanted in arguments[1:]:
        found = [check for check in ALL_CHECKS if check[0] == wanted]
        if not found:
            usage()
        checks += found
    checks = checks or ALL_CHECKS
    build = os.path.abspath(arguments[0] if arguments else os.path.join(HERE, "../../../build/win32"))
    if not os.path.isdir(build):
        print(f"{NAME}: no build folder {build}: build the win32 preset first", file=sys.stderr)
        return 2
    if not (os.path.isfile(os.path.join(build, "CTestTestfile.cmake"))
            and os.path.isfile(os.path.join(build, "shipped", "QuolbeChannel.exe"))):
        print(f"{NAME}: {build} is no win32 build: build the win32 preset first", file=sys.stderr)
        return 2
    # A private /tmp and /dev/shm: whatever is in them is this run's.
    if os.environ.get("QUOLBE_INTERRUPT_CHECK_PRIVATE") != "yes":
        namespace = ["unshare", "--mount", "--propagation", "private"]
        if os.getuid() != 0:
            namespace.append("--map-root-user")
        os.execvp(namespace[0], namespace + ["env", "QUOLBE_INTERRUPT_CHECK_PRIVATE=yes", "/usr/bin/python3",
                                             os.path.abspath(__file__), build, *arguments[1:]])
    for folder in ("/tmp", "/dev/shm"):
        subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", folder], check=True)
    check = Check(build)
    failed = False
    try:
        for name, moment in checks:
            print(f"{NAME}: {name}{'' if moment is None else f' {moment}'}...", flush=True)
            if not getattr(check, name)(moment):
                failed = True
            check.clean_up()
            sys.stdout.flush()
    finally:
        check.clean_up()
        if os.path.exists(check.log):
            os.remove(check.log)
    if failed:
        print(f"{NAME}: something outlived its run, or the run after a kill failed (see FAILED above)",
              file=sys.stderr)
        return 1
    print(f"{NAME}: nothing outlived any of the runs, and each run after a kill passed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
