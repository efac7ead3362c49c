#!/usr/bin/env python3
"""scripts/test.sh stopped midway, in a checkout of its own (checkout.py)
whose tiers are stand-ins: each way that a run is stopped must end it whole
and at once, by the stop of the runner itself (the stand-ins watch
nothing), with the status of the signal that came. A stop is judged by
what the runner says of it: its grace, and that every tier ended within it
with none killed; the clock only backs that up, loosely, so that the test
holds at any load.

  wine-sigint, wine-sigterm  Ctrl-C (SIGINT to test.sh's process group) or
      SIGTERM to test.sh, while the win32 tier runs a Wine test through
      tests/wine/in_prefix.py in a prefix of its own (the e2e program's held
      case) and every other tier has children in its group: the prefix's
      logs are kept, with the mark of the test, the signal and its case.
  ways  Ctrl-C three times; `| tee` and then Ctrl-C; `| head -n 1`; a reader
      that goes away once every tier has started, when nothing more is
      written; the terminal closed (SIGHUP, then every write fails); Ctrl-Z,
      which stops the whole run until it is continued (fg). WAY... runs
      only those named.

Usage: stop_test.py wine-sigint|wine-sigterm SOURCE_DIR SCRATCH KEEPER E2E UTILITY
       stop_test.py ways SOURCE_DIR SCRATCH [WAY...]
"""
import fcntl
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import sys
import termios
import threading
import time

import checkout
import runs
import wine_server_folder  # scripts/, on the path that runs sets

BACKSTOP = 10    # seconds past the runner's grace before a stop counts as lost
LEFT_GRACE = 3   # seconds for the run's last processes to go once test.sh has
START_WAIT = 30  # seconds for every stand-in tier to start
HELD_CASE = "EndToEnd.DISABLED_HoldsTheUtilityOpenUntilEnded"
STOPPING = re.compile(r"^test\.sh: (SIG\w+): stopping every tier: .*SIGKILL (\d+) s later", re.M)
ENDED = re.compile(r"^test\.sh: every tier ended (\d+\.\d) s after SIGTERM$", re.M)


class Stops:
    """The ways' shared parts: the source, the scratch folder, the report,
    the tiers and the runner's grace."""

    def __init__(self, source, scratch):
        self.source = source
        self.scratch = scratch
        self.report = runs.Report()
        self.test = runs.Runs("stop")
        self.tiers = runs.tiers(source)
        self.grace = runs.constant(source, "STOP_GRACE")

    def checkout(self, name, outcomes=None):
        folder = f"{self.scratch}/{name}"
        checkout.make(self.source, folder, outcomes or {t: "sleeps" for t in self.tiers})
        return folder

    def tag(self, name):
        return f"{self.test.tag}-{name}"

    def start(self, name, command, folder, **options):
        return self.test.start(command, self.tag(name), cwd=folder, **options)

    def all_started(self, folder):
        return lambda: all(os.path.exists(f"{folder}/started/{t}") for t in self.tiers)

    def check_end(self, case, name, status, expected, seconds, console):
        """What every stop must give: the signal's status; when the console
        can be read, the runner's own account of its stop: its grace, every
        tier ended within it and none killed; the stop within the grace
        and the backstop by the clock; nothing left."""
        check = self.report.check
        number = getattr(signal, expected)
        got = "no end" if status is None else (
            f"killed by signal {-status}" if status < 0 else f"exit status {status}")
        check(case, status == -number, f"test.sh ended by {expected} (status {128 + number}): {got}")
        grace = self.grace
        if console is not None:
            stopping = STOPPING.search(console)
            ended = ENDED.search(console)
            check(case, stopping is not None and stopping.group(1) == expected,
                  "the runner said its stop: " + (stopping.group(0) if stopping else "nothing"))
            grace = int(stopping.group(2)) if stopping else grace
            check(case, ended is not None and float(ended.group(1)) < grace,
                  "the runner said every tier ended within its grace of "
                  f"{grace} s: {ended.group(0) if ended else 'nothing'}")
            check(case, "now killed" not in console, "no tier had to be killed")
        check(case, seconds < grace + BACKSTOP,
              f"test.sh ended {seconds:.1f} s after the signal, within its grace of {grace} s "
              f"and {BACKSTOP} s more")
        self.check_nothing_left(case, name)

    def check_nothing_left(self, case, name):
        deadline = runs.processes.Deadline(LEFT_GRACE)
        while self.test.left(self.tag(name)) and not deadline.passed():
            time.sleep(0.1)
        left = [runs.processes.describe(pid) for pid, _ in self.test.left(self.tag(name))]
        self.report.check(case, not left, "nothing of the run left" +
                          ("" if not left else ": " + "; ".join(left)))
        runs.processes.end_processes(self.test.left(self.tag(name)), 1)

    def check_summary(self, case, console, signal_name):
        lines = console.rstrip("\n").split("\n")
        self.report.check(case, re.fullmatch(r"total: \d+ passed, \d+ failed", lines[-1]) is not None,
                          f"the last line is the total: {lines[-1]!r}")
        for tier in self.tiers:
            stopped = re.search(rf"^  {tier} +STOPPED by {signal_name} after", console, re.M)
            self.report.check(case, stopped is not None,
                              f"the summary says {tier} STOPPED by {signal_name}")


# --- The ways, each in a thread of its own ----------------------------------
# Their waits are plain: the main thread alone acts on a stop of this test.

def wait_until(seconds, condition):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.1)
    return True


def wait_for_exit(process, seconds=60):
    try:
        return process.wait(seconds)
    except subprocess.TimeoutExpired:
        return None


def states(stops, name):
    """The state letter of each process of the run."""
    found = []
    for pid, _ in stops.test.left(stops.tag(name)):
        try:
            with open(f"/proc/{pid}/stat") as stat:
                found.append(stat.read().rsplit(")", 1)[1].split()[0])
        except OSError:
            pass
    return found


def ctrl_c_thrice(stops):
    case, name = "Ctrl-C three times", "thrice"
    folder = stops.checkout(name)
    with open(f"{folder}/console", "wb") as console:
        run = stops.start(name, ["bash", "scripts/test.sh"], folder, stdout=console,
                          stderr=subprocess.STDOUT)
    wait_until(START_WAIT, stops.all_started(folder))
    started = time.monotonic()
    for _ in range(3):
        os.killpg(run.pid, signal.SIGINT)
        time.sleep(0.3)
    status = wait_for_exit(run)
    console = runs.read_text(f"{folder}/console")
    stops.check_end(case, name, status, "SIGINT", time.monotonic() - started, console)
    stops.check_summary(case, console, "SIGINT")


def tee_then_ctrl_c(stops):
    case, name = "| tee, then Ctrl-C", "tee"
    folder = stops.checkout(name)
    # As a shell at a terminal runs it: test.sh and tee in one process
    # group, which Ctrl-C reaches whole; the shell itself carries on.
    pipeline = ('trap : INT; bash scripts/test.sh 2>&1 | tee console >/dev/null; '
                'echo "${PIPESTATUS[0]}" >status')
    run = stops.start(name, ["bash", "-c", pipeline], folder)
    wait_until(START_WAIT, stops.all_started(folder))
    started = time.monotonic()
    os.killpg(run.pid, signal.SIGINT)
    wait_for_exit(run)
    status = runs.read_text(f"{folder}/status").strip()
    status = 128 - int(status) if status.isdigit() else None
    stops.check_end(case, name, status, "SIGINT", time.monotonic() - started, None)


def head(stops):
    case, name = "| head -n 1", "head"
    folder = stops.checkout(name)
    run = stops.start(name, ["bash", "scripts/test.sh"], folder, stdout=subprocess.PIPE,
                      stderr=subprocess.STDOUT)
    reader = subprocess.Popen(["head", "-n", "1"], stdin=run.stdout, stdout=subprocess.DEVNULL)
    run.stdout.close()
    reader.wait()
    started = time.monotonic()
    status = wait_for_exit(run)
    stops.check_end(case, name, status, "SIGPIPE", time.monotonic() - started, None)


def reader_gone(stops):
    """The reader goes once every tier has started: nothing more is written
    while they sleep, so the runner must see the pipe's end go."""
    case, name = "a reader that goes once every tier has started", "reader"
    folder = stops.checkout(name)
    run = stops.start(name, ["bash", "scripts/test.sh"], folder, stdout=subprocess.PIPE,
                      stderr=subprocess.STDOUT)
    wait_until(START_WAIT, stops.all_started(folder))
    time.sleep(LEFT_GRACE)  # past the start lines: the runner has nothing more to write
    started = time.monotonic()
    run.stdout.close()
    status = wait_for_exit(run, stops.grace + BACKSTOP)
    stops.check_end(case, name, status, "SIGPIPE", time.monotonic() - started, None)


def closed_terminal(stops):
    case, name = "the terminal closed", "terminal"
    folder = stops.checkout(name)
    master, slave = pty.openpty()

    def take_terminal():
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    run = stops.start(name, ["bash", "scripts/test.sh"], folder, stdin=slave, stdout=slave,
                      stderr=slave, preexec_fn=take_terminal)
    os.close(slave)
    deadline = time.monotonic() + START_WAIT
    ready = stops.all_started(folder)
    while not ready() and time.monotonic() < deadline:
        if select.select([master], [], [], 0.1)[0]:
            try:
                os.read(master, 65536)
            except OSError:
                break
    time.sleep(0.6)  # a status line or two on the terminal first
    while select.select([master], [], [], 0)[0]:
        os.read(master, 65536)
    started = time.monotonic()
    os.close(master)
    status = wait_for_exit(run)
    stops.check_end(case, name, status, "SIGHUP", time.monotonic() - started, None)


def ctrl_z(stops):
    """Ctrl-Z (SIGTSTP, as the terminal sends it to its foreground group):
    every process of the run stops; continued (fg), every one runs again;
    then Ctrl-C ends it as ever."""
    case, name = "Ctrl-Z, then fg", "suspend"
    folder = stops.checkout(name)
    with open(f"{folder}/console", "wb") as console:
        run = stops.start(name, ["bash", "scripts/test.sh"], folder, stdout=console,
                          stderr=subprocess.STDOUT)
    wait_until(START_WAIT, stops.all_started(folder))
    count = len(states(stops, name))
    os.killpg(run.pid, signal.SIGTSTP)
    stopped = wait_until(5, lambda: set(states(stops, name)) == {"T"})
    stops.report.check(case, stopped, f"every process of the run stopped: {count} of them, "
                       f"in the states {''.join(sorted(states(stops, name)))}")
    os.killpg(run.pid, signal.SIGCONT)
    resumed = wait_until(5, lambda: "T" not in states(stops, name))
    stops.report.check(case, resumed, "every process of the run runs again once continued: "
                       f"states {''.join(sorted(states(stops, name)))}")
    started = time.monotonic()
    os.killpg(run.pid, signal.SIGINT)
    status = wait_for_exit(run)
    console = runs.read_text(f"{folder}/console")
    stops.check_end(case, name, status, "SIGINT", time.monotonic() - started, console)
    stops.check_summary(case, console, "SIGINT")


WAYS = {"thrice": ctrl_c_thrice, "tee": tee_then_ctrl_c, "head": head, "reader": reader_gone,
        "terminal": closed_terminal, "suspend": ctrl_z}


def ways(stops, names):
    threads = [threading.Thread(target=WAYS[name], args=(stops,), daemon=True)
               for name in names or WAYS]
    for thread in threads:
        thread.start()
    while any(thread.is_alive() for thread in threads):
        stops.test.sleep(0.2)


# --- A stop during a Wine test ------------------------------------------------

def wine_project(stops, folder, keeper, e2e, utility):
    prefix = f"{folder}/build/win32/wineprefix"
    windows_utility = "Z:" + utility.replace("/", "\\\\")
    environment = ";".join([
        f"WINEPREFIX={prefix}", "WINEARCH=win32", "WINEDEBUG=-all",
        "WINEDLLOVERRIDES=mscoree,mshtml=", "QUOLBE_THROWAWAY_REGISTRY=1",
        "QUOLBE_WINE_ARCH=win32", f"QUOLBE_EXE={windows_utility}"])
    wine = f"{stops.source}/tests/wine"
    os.makedirs(f"{folder}/wine-project")
    with open(f"{folder}/wine-project/CTestTestfile.cmake", "w", encoding="utf-8") as project:
        project.write(f"""\
add_test(create /usr/bin/python3 "{wine}/wine_prefix.py" start "{prefix}" "{keeper}")
set_tests_properties(create PROPERTIES FIXTURES_SETUP prefix ENVIRONMENT "{environment}")
add_test(remove /usr/bin/python3 "{wine}/wine_prefix.py" end "{prefix}")
set_tests_properties(remove PROPERTIES FIXTURES_CLEANUP prefix ENVIRONMENT "{environment}")
add_test(held /usr/bin/python3 "{wine}/in_prefix.py" wine "{e2e}" --gtest_also_run_disabled_tests
         --gtest_filter={HELD_CASE})
set_tests_properties(held PROPERTIES FIXTURES_REQUIRED prefix ENVIRONMENT "{environment}"
                     TIMEOUT 120)
""")
    return prefix


def listing(folder):
    return sorted(os.listdir(folder)) if os.path.isdir(folder) else []


def wine_stop(stops, signal_name, keeper, e2e, utility):
    case, name = f"{signal_name} during a Wine test", "wine"
    check = stops.report.check
    outcomes = {t: "sleeps" for t in stops.tiers}
    outcomes["win32"] = "wine"
    folder = stops.checkout("checkout", outcomes)
    prefix = wine_project(stops, folder, keeper, e2e, utility)
    stops.test.cleanups.append(lambda: wine_server_folder.remove_wine_server_folder(prefix))
    session = f"{prefix}-session"
    with open(f"{folder}/console", "wb") as console:
        run = stops.start(name, ["bash", "scripts/test.sh"], folder, stdout=console,
                          stderr=subprocess.STDOUT)

    def held_case_runs():
        # The utility is up, and the test's mark says where its group is.
        marks = [runs.read_text(f"{session}/running/{mark}") for mark in listing(f"{session}/running")]
        return (any("\ngroup: " in mark for mark in marks) and
                any("QuolbeChannel.exe" in runs.processes.command_line(pid)
                    for pid, _ in stops.test.left(stops.tag(name))))

    if not stops.test.wait_until(150, held_case_runs):
        check(case, False, "the held case never ran; the win32 stand-in's ctest said:\n" +
              runs.read_text(f"{folder}/build/win32/ctest-output.log"))
        os.kill(run.pid, signal.SIGTERM)
        stops.test.wait(run, 30)
        end_what_is_left(stops, prefix, name)
        return
    started = time.monotonic()
    if signal_name == "SIGINT":
        os.killpg(run.pid, signal.SIGINT)  # as Ctrl-C on a terminal
    else:
        os.kill(run.pid, signal.SIGTERM)
    status = stops.test.wait(run, stops.grace + BACKSTOP + 30)
    console = runs.read_text(f"{folder}/console")
    stops.check_end(case, name, status, signal_name, time.monotonic() - started, console)
    stops.check_summary(case, console, signal_name)
    logs = f"{prefix}-logs"
    check(case, all(os.path.isfile(f"{logs}/{f}") for f in (".wine_prefix.sh", "xvfb.log", "wine.log")),
          f"the prefix's logs are kept, marked: {listing(logs) or 'none'}")
    marks = [runs.read_text(f"{logs}/unfinished/{mark}") for mark in listing(f"{logs}/unfinished")]
    mark = marks[0] if len(marks) == 1 else ""
    check(case, re.search(r"^command: wine .*e2e_tests\.exe", mark, re.M) is not None,
          f"the test's mark is kept as unfinished: {mark!r}")
    check(case, f"\nstopped by {signal_name}\n" in f"\n{mark}",
          f"the mark names the signal that came, {signal_name}")
    check(case, f"\ncase: {HELD_CASE}\n" in f"\n{mark}", f"the mark names the case {HELD_CASE}")
    check(case, "the logs of its prefix are kept in build/win32/wineprefix-logs/" in console,
          "test.sh names the kept logs")
    left = [p for p in (prefix, session, f"{folder}/build/test-run-stopped-by") if os.path.exists(p)]
    check(case, not left, "no prefix, session or note of the stop left" +
          ("" if not left else ": " + " ".join(left)))
    end_what_is_left(stops, prefix, name)


def end_what_is_left(stops, prefix, name):
    """After a stop that failed: the run's prefix and processes, ended here."""
    if os.path.isdir(f"{prefix}-session"):
        subprocess.run(["/usr/bin/python3", f"{stops.source}/tests/wine/wine_prefix.py", "end", prefix],
                       env=dict(os.environ, WINEPREFIX=prefix), capture_output=True, timeout=60)
    runs.processes.end_processes(stops.test.left(stops.tag(name)), 1)


def main():
    arguments = sys.argv[1:]
    if len(arguments) < 3 or arguments[0] not in ("ways", "wine-sigint", "wine-sigterm") or \
            (arguments[0] != "ways" and len(arguments) != 6) or \
            any(way not in WAYS for way in arguments[3:] if arguments[0] == "ways"):
        print(__doc__.split("Usage: ")[1], end="", file=sys.stderr)
        print(f"WAY: one of {', '.join(WAYS)}", file=sys.stderr)
        sys.exit(2)
    case, source, scratch = arguments[:3]
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    stops = Stops(source, scratch)
    if case == "ways":
        ways(stops, arguments[3:])
    else:
        wine_stop(stops, "SIGINT" if case == "wine-sigint" else "SIGTERM", *arguments[3:6])
    if not stops.report.failed:
        shutil.rmtree(scratch)
    sys.exit(1 if stops.report.failed else 0)


if __name__ == "__main__":
    main()
