#!/usr/bin/env python3
"""One case of the stop check, in a mount namespace of its own (run.py
starts it through unshare): a /tmp and a /dev/shm of its own hold only what
this run leaves there. The run starts on a terminal of its own, as a
person starts it; at the moment the case names, it gets the signal:

  ctrl-c  the terminal's Ctrl-C: SIGINT to its foreground process group
  term    SIGTERM to the command alone, as CI or kill(1) sends it
  kill    SIGKILL to the command alone, which nothing can catch

Then it reports how long the run's processes took to end and what the run
left: processes, Wine prefixes, files in /tmp and /dev/shm, the signing
tests' secrets, and whether the logs of a Wine test it stopped were kept
and named on the console.

Usage: case.py COPY FOLDER NAME COMMAND MOMENT SIGNAL
  COPY     the checkout it runs in
  FOLDER   the case's own folder (the console's record goes there)
  COMMAND  test.sh (bash scripts/test.sh) or ctest (ctest --preset win32)
  MOMENT   building, native_tests, fuzzing, e2e, screen or signing
"""
import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import time

import common

GRACE = 10        # seconds for the whole run to end after Ctrl-C or SIGTERM
AFTER_KILL = 180  # seconds for what a killed ctest started to end by itself
MOMENT_WAIT = 600  # seconds for the run to come to its moment
COMMANDS = {"test.sh": ["bash", "scripts/test.sh"], "ctest": ["ctest", "--preset", "win32"]}
SIGNALS = {"ctrl-c": ("Ctrl-C", 130), "term": ("SIGTERM", 143), "kill": ("SIGKILL", 137)}
MOMENTS = ("building", "native_tests", "fuzzing", "e2e", "screen", "signing")
STARTED = re.compile(r"^ +Start +\d+: (\S+)\r?$", re.M)


class Case:
    def __init__(self, copy, folder, name, command, moment, signal_name):
        self.copy, self.folder, self.name = copy, folder, name
        self.command, self.moment, self.signal_name = command, moment, signal_name
        self.win32 = os.path.join(copy, "build", "win32")
        self.tag = f"{name}-{os.getpid()}"
        self.console = os.path.join(folder, "console")
        self.tests_log = (os.path.join(self.win32, "ctest-output.log") if command == "test.sh"
                          else self.console)
        self.report = common.Report()
        self.terminal = None
        self.waits = common.Waits(self.stop_run)

    def read(self, path):
        try:
            with open(path, encoding="utf-8", errors="replace") as text:
                return text.read()
        except OSError:
            return ""

    def started(self, pattern):
        return any(re.fullmatch(pattern, test) for test in STARTED.findall(self.read(self.tests_log)))

    def at_moment(self):
        tag = self.tag
        if self.moment == "building":
            return (re.search(r"^\[ *\d+%\]", self.read(f"{self.win32}/build-output.log"), re.M)
                    is not None and common.runs_program(tag, "cc1plus"))
        if self.moment == "native_tests":
            return re.search(r"^ +Start +\d+:", self.read(
                f"{self.copy}/build/native-asan/ctest-output.log"), re.M) is not None
        if self.moment == "fuzzing":
            return (re.search(r"^ +Start +\d+:", self.read(f"{self.copy}/build/fuzz/ctest-output.log"),
                              re.M) is not None and common.runs_program(tag, "_fuzzer"))
        if self.moment == "e2e":
            return self.started(r"e2e_tests(_win64)?") and common.run_has(tag, "QuolbeChannel.exe")
        if self.moment == "screen":
            return self.started(r"screenshot(_win64)?") and common.run_has(tag, "scripts/screenshot.py")
        return self.started(r"release_signing_inputs.*") and common.run_has(tag, "tsa_server.py")

    def gone(self):
        return not common.run_processes(self.tag)

    def wine_gone(self):
        return not any(common.in_prefix(pid, f"{self.win32}/wineprefix")
                       for pid, _ in common.run_processes(self.tag))

    def stop_run(self):
        """A check that is stopped, or fails, stops its run: no run outlives
        its case."""
        if self.terminal is None or self.gone():
            return
        try:
            self.terminal.process.send_signal(signal.SIGTERM)
        except OSError:
            pass
        deadline = common.processes.Deadline(GRACE)
        while not self.gone() and not deadline.passed():
            time.sleep(0.1)

    def build_first(self):
        """ctest runs the tier as built; the build's leftovers in /tmp (see
        scripts/test/tier.py) are not the run's."""
        tmp = os.path.join(self.folder, "tmp")
        os.makedirs(tmp, exist_ok=True)
        environment = dict(os.environ, TMPDIR=tmp)
        for command in (["bash", "scripts/fetch-osslsigncode-2.5.sh"],
                        ["cmake", "--preset", "win32"], ["cmake", "--build", "--preset", "win32"]):
            build = common.processes.start(command, cwd=self.copy, env=environment,
                                           stdout=subprocess.DEVNULL)
            if self.waits.process(build) != 0:
                self.report.fail(f"{self.name}: {' '.join(command)} failed")
                sys.exit(1)
        shutil.rmtree(tmp)

    def main(self):
        common.own_tmp()
        if self.command == "ctest":
            self.build_first()
        for log in glob.glob(f"{glob.escape(self.copy)}/build/*/ctest-output.log"):
            os.remove(log)
        line = " ".join(COMMANDS[self.command])
        self.terminal = common.Terminal(COMMANDS[self.command], self.console, self.copy,
                                        dict(os.environ, **{common.TAG: self.tag}))
        print(f"{self.name}: {line}, until {self.moment}", flush=True)
        try:
            self.stop_at_moment()
        finally:
            self.stop_run()
        return 1 if self.report.failed else 0

    def stop_at_moment(self):
        report, name = self.report, self.name
        if not self.waits.until(MOMENT_WAIT, self.at_moment):
            console = self.read(self.console).replace("\r", "\n").rstrip("\n").split("\n")
            report.fail(f"{name}: the run never came to its moment ({self.moment}); the end of "
                        "its console:", console[-20:])
            self.terminal.process.kill()
            return
        running = common.names(self.tag)
        started = time.monotonic()
        what, expected = SIGNALS[self.signal_name]
        if self.signal_name == "ctrl-c":
            self.terminal.ctrl_c()
        else:
            self.terminal.process.send_signal(signal.SIGTERM if self.signal_name == "term"
                                              else signal.SIGKILL)
        print(f"{name}: {what} to {self.command} during {self.moment}; running: {running}",
              flush=True)
        if self.command == "test.sh":
            # What a person saw on the terminal then: the last status line.
            shown = re.findall(r"test\.sh: \d+ s: [^\r\n]*", self.read(self.console))
            print(f"{name}: the terminal showed: {shown[-1] if shown else ''}", flush=True)
        self.check_end(started, what)
        status = self.waits.process(self.terminal.process, 60)
        self.terminal.close()
        status = "unknown (it still runs)" if status is None else (
            128 - status if status < 0 else status)
        if status == expected:
            report.ok(f"{name}: {self.command} ended with status {status}")
        else:
            report.fail(f"{name}: {self.command} ended with status {status}, not {expected}")
        self.check_left()

    def check_end(self, started, what):
        report, name = self.report, self.name
        if self.signal_name == "kill" and self.command == "ctest":
            # What ctest started goes on without it, but for the Wine tests,
            # which the prefixes' watchdogs end.
            if self.waits.until(GRACE, self.wine_gone):
                report.ok(f"{name}: no Wine process of the run left {common.since(started)} s "
                          "after SIGKILL")
            else:
                report.fail(f"{name}: Wine processes left {GRACE} s after SIGKILL:",
                            common.describe(self.tag))
            if self.waits.until(AFTER_KILL, self.gone):
                report.ok(f"{name}: what else the killed ctest had started ended by itself after "
                          f"{common.since(started)} s")
            else:
                report.fail(f"{name}: still running {AFTER_KILL} s after SIGKILL: "
                            f"{common.names(self.tag)}")
        elif self.waits.until(GRACE, self.gone):
            report.ok(f"{name}: nothing of the run left {common.since(started)} s after {what}")
        else:
            report.fail(f"{name}: left running {GRACE} s after {what}:", common.describe(self.tag))
            self.waits.until(60, self.gone)

    def check_left(self):
        report, name, win32 = self.report, self.name, self.win32
        left = sorted(glob.glob(f"{glob.escape(win32)}/wineprefix") +
                      glob.glob(f"{glob.escape(win32)}/wineprefix64") +
                      glob.glob(f"{glob.escape(win32)}/wineprefix*-session"))
        if left:
            report.fail(f"{name}: left: {' '.join(left)}")
        else:
            report.ok(f"{name}: no Wine prefix or session left")
        common.check_tmp_left(report, name)
        secrets = []
        for folder, _, files in os.walk(f"{win32}/tests/release"):
            secrets += [os.path.relpath(os.path.join(folder, f), f"{win32}/tests/release")
                        for f in files if f.endswith((".key", ".p12")) or
                        f in ("password", "pin", "token")]
        if secrets:
            report.fail(f"{name}: the signing tests left (first 8): {' '.join(sorted(secrets)[:8])}")
        else:
            report.ok(f"{name}: no key, password, PIN or token of the signing tests left")
        if self.moment not in ("e2e", "screen"):
            return
        # A Wine test that the signal stopped keeps its prefix's logs, named
        # on the console of test.sh.
        kept = sorted(glob.glob(f"{glob.escape(win32)}/wineprefix*-logs/unfinished/*"))
        if kept:
            commands = [re.sub(r"\S*/", "", line.replace(f"{self.copy}/", "")) for mark in kept
                        for line in self.read(mark).split("\n") if line.startswith("command:")]
            report.ok(f"{name}: kept as unfinished: {','.join(commands)}")
        else:
            report.fail(f"{name}: no logs kept of the Wine test that was stopped")
        # test.sh says so unless it was killed outright.
        if self.command == "test.sh" and self.signal_name != "kill":
            console = self.read(self.console)
            named = sorted(set(re.findall(r"kept in build/win32/\S*", console)))
            if re.search(r"the logs of its prefix are kept in build/win32/wineprefix(64)?-logs/",
                         console):
                report.ok(f"{name}: the console names them: {' '.join(named)}")
            else:
                report.fail(f"{name}: the console does not name the kept logs")


def main():
    arguments = sys.argv[1:]
    if len(arguments) != 6 or arguments[3] not in COMMANDS or arguments[4] not in MOMENTS or \
            arguments[5] not in SIGNALS:
        print("usage: case.py COPY FOLDER NAME COMMAND MOMENT SIGNAL", file=sys.stderr)
        sys.exit(2)
    sys.exit(Case(*arguments).main())


if __name__ == "__main__":
    main()
