#!/usr/bin/env python3
"""scripts/test.sh stopped midway, in a checkout of its own (make_checkout.sh)
whose tiers are stand-ins: each way that a run is stopped must end it whole
and at once, by the stop of test.sh itself (the stand-ins watch nothing),
with the status of the signal that came.

  wine-sigint, wine-sigterm  Ctrl-C (SIGINT to test.sh's process group) or
      SIGTERM to test.sh, while the win32 tier runs a Wine test through
      tests/wine/in_prefix.py in a prefix of its own (the e2e program's held
      case) and every other tier has children in its group: the prefix's
      logs are kept, with the mark of the test, the signal and its case.
  ways  Ctrl-C three times; `| tee` and then Ctrl-C; `| head -n 1`, whose
      reader ends after the first line, before every tier has started; the
      terminal closed (SIGHUP, then every write fails).

Usage: stop_test.py wine-sigint|wine-sigterm SOURCE_DIR SCRATCH KEEPER E2E UTILITY
       stop_test.py ways SOURCE_DIR SCRATCH
"""
import concurrent.futures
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
import time

STOP_GRACE = 6     # test.sh's seconds before SIGKILL: a whole stop is sooner
LEFT_GRACE = 3     # seconds for the run's last processes to go once test.sh has
# Every tier that test.sh starts: a stop that comes before the last has
# started is not the stop of a whole run.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../scripts/test.sh")) as script:
    SLEEPER_TIERS = tuple(re.search(r"^tiers=\(([^)]*)\)$", script.read(), re.M).group(1).split())
HELD_CASE = "EndToEnd.DISABLED_HoldsTheUtilityOpenUntilEnded"
HERE = os.path.dirname(os.path.abspath(__file__))


# The runs of test.sh under way, each the leader of a session of its own: a
# stop of this test stops them too, and waits for them, so that nothing of
# theirs outlives it.
runs = []


def stop_runs(number, _frame):
    for run in runs:
        try:
            os.killpg(run.pid, signal.SIGTERM)
        except OSError:
            pass
    for run in runs:
        wait_for_exit(run, STOP_GRACE + 4)
    sys.exit(128 + number)


def start(command, **options):
    run = subprocess.Popen(command, start_new_session=True, **options)
    runs.append(run)
    return run


class Report:
    def __init__(self):
        self.failed = False

    def check(self, case, good, what):
        print(f"{'ok' if good else 'FAILED'}: {case}: {what}", flush=True)
        self.failed |= not good


def run_processes(tag):
    """The processes whose environment carries the run's tag."""
    found = []
    needle = f"QUOLBE_STOP_CHECK={tag}".encode()
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                if needle not in f.read().split(b"\0"):
                    continue
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                command = f.read().replace(b"\0", b" ").decode(errors="replace")
            found.append(f"{pid} {command[:120]}")
        except OSError:
            pass
    return found


def wait_until(seconds, condition):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.1)
    return True


def make_checkout(source, checkout, outcomes):
    subprocess.run(["bash", f"{HERE}/make_checkout.sh", source, checkout], check=True)
    for tier, outcome in outcomes.items():
        with open(f"{checkout}/outcomes/{tier}", "w") as f:
            f.write(outcome + "\n")


def tiers_started(checkout, tiers):
    return lambda: all(os.path.exists(f"{checkout}/started/{t}") for t in tiers)


def tagged_environment(tag):
    return dict(os.environ, QUOLBE_STOP_CHECK=tag)


def read_text(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def check_end(report, case, tag, status, expected, seconds, console):
    """What every stop must give: the signal's status, soon, nothing left."""
    number = getattr(signal, expected)
    got = f"killed by signal {-status}" if status < 0 else f"exit status {status}"
    report.check(case, status == -number,
                 f"test.sh ended by {expected} (status {128 + number}): {got}")
    report.check(case, seconds < STOP_GRACE,
                 f"test.sh ended {seconds:.1f} s after the signal, before any SIGKILL")
    if console is not None:
        report.check(case, "now killed" not in console, "no tier had to be killed")
    left = []
    wait_until(LEFT_GRACE, lambda: not left.__setitem__(slice(None), run_processes(tag)) and not left)
    report.check(case, not left, "nothing of the run left" +
                 ("" if not left else ": " + "; ".join(left)))
    kill_what_is_left(tag)


def kill_what_is_left(tag):
    """After a stop that failed: the run's processes, ended here."""
    for line in run_processes(tag):
        try:
            os.kill(int(line.split()[0]), signal.SIGKILL)
        except OSError:
            pass


def check_summary(report, case, console, signal_name, tiers):
    lines = console.rstrip("\n").split("\n")
    report.check(case, re.fullmatch(r"total: \d+ passed, \d+ failed", lines[-1]) is not None,
                 f"the last line is the total: {lines[-1]!r}")
    for tier in tiers:
        stopped = re.search(rf"^  {tier} +STOPPED by {signal_name} after", console, re.M)
        report.check(case, stopped is not None, f"the summary says {tier} STOPPED by {signal_name}")


def wait_for_exit(process, seconds=30):
    try:
        return process.wait(seconds)
    except subprocess.TimeoutExpired:
        process.kill()
        return process.wait()


def ctrl_c_thrice(report, source, scratch, tag):
    case, checkout = "Ctrl-C three times", f"{scratch}/thrice"
    make_checkout(source, checkout, {t: "sleeps" for t in SLEEPER_TIERS})
    with open(f"{checkout}/console", "w") as console:
        run = start(["bash", "scripts/test.sh"], cwd=checkout, stdout=console,
                    stderr=subprocess.STDOUT, env=tagged_environment(tag))
    wait_until(30, tiers_started(checkout, SLEEPER_TIERS))
    started = time.monotonic()
    for _ in range(3):
        os.killpg(run.pid, signal.SIGINT)
        time.sleep(0.3)
    status = wait_for_exit(run)
    console = read_text(f"{checkout}/console")
    check_end(report, case, tag, status, "SIGINT", time.monotonic() - started, console)
    check_summary(report, case, console, "SIGINT", SLEEPER_TIERS)


def tee_then_ctrl_c(report, source, scratch, tag):
    case, checkout = "| tee, then Ctrl-C", f"{scratch}/tee"
    make_checkout(source, checkout, {t: "sleeps" for t in SLEEPER_TIERS})
    # As a shell at a terminal runs it: test.sh and tee in one process
    # group, which Ctrl-C reaches whole; the shell itself carries on.
    pipeline = 'trap : INT; bash scripts/test.sh 2>&1 | tee console >/dev/null; ' \
               'echo "${PIPESTATUS[0]}" >status'
    run = start(["bash", "-c", pipeline], cwd=checkout, env=tagged_environment(tag))
    wait_until(30, tiers_started(checkout, SLEEPER_TIERS))
    started = time.monotonic()
    os.killpg(run.pid, signal.SIGINT)
    wait_for_exit(run)
    status = int(read_text(f"{checkout}/status") or "0")
    check_end(report, case, tag, 128 - status, "SIGINT", time.monotonic() - started, None)


def head(report, source, scratch, tag):
    case, checkout = "| head -n 1", f"{scratch}/head"
    make_checkout(source, checkout, {t: "sleeps" for t in SLEEPER_TIERS})
    run = start(["bash", "scripts/test.sh"], cwd=checkout, stdout=subprocess.PIPE,
                stderr=subprocess.STDOUT, env=tagged_environment(tag))
    reader = subprocess.Popen(["head", "-n", "1"], stdin=run.stdout, stdout=subprocess.DEVNULL)
    run.stdout.close()
    reader.wait()
    started = time.monotonic()
    status = wait_for_exit(run)
    check_end(report, case, tag, status, "SIGPIPE", time.monotonic() - started, None)


def closed_terminal(report, source, scratch, tag):
    case, checkout = "the terminal closed", f"{scratch}/terminal"
    make_checkout(source, checkout, {t: "sleeps" for t in SLEEPER_TIERS})
    master, slave = pty.openpty()

    def take_terminal():
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    run = start(["bash", "scripts/test.sh"], cwd=checkout, stdin=slave, stdout=slave,
                stderr=slave, preexec_fn=take_terminal, env=tagged_environment(tag))
    os.close(slave)
    deadline = time.monotonic() + 30
    ready = tiers_started(checkout, SLEEPER_TIERS)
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
    check_end(report, case, tag, status, "SIGHUP", time.monotonic() - started, None)


def ways(report, source, scratch):
    ways = (ctrl_c_thrice, tee_then_ctrl_c, head, closed_terminal)
    with concurrent.futures.ThreadPoolExecutor(len(ways)) as pool:
        for future in [pool.submit(way, report, source, scratch, f"{way.__name__}-{os.getpid()}")
                       for way in ways]:
            future.result()


def wine_project(source, checkout, keeper, e2e, utility):
    prefix = f"{checkout}/build/win32/wineprefix"
    windows_utility = "Z:" + utility.replace("/", "\\\\")
    environment = ";".join([
        f"WINEPREFIX={prefix}", "WINEARCH=win32", "WINEDEBUG=-all",
        "WINEDLLOVERRIDES=mscoree,mshtml=", "QUOLBE_THROWAWAY_REGISTRY=1",
        "QUOLBE_WINE_ARCH=win32", f"QUOLBE_EXE={windows_utility}"])
    wine = f"{source}/tests/wine"
    os.makedirs(f"{checkout}/wine-project")
    with open(f"{checkout}/wine-project/CTestTestfile.cmake", "w") as f:
        f.write(f"""\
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


def wine_stop(report, source, scratch, signal_name, keeper, e2e, utility):
    case, checkout = f"{signal_name} during a Wine test", f"{scratch}/checkout"
    tag = f"wine-{signal_name}-{os.getpid()}"
    outcomes = {t: "sleeps" for t in SLEEPER_TIERS}
    outcomes["win32"] = "wine"
    make_checkout(source, checkout, outcomes)
    prefix = wine_project(source, checkout, keeper, e2e, utility)
    session = f"{prefix}-session"
    with open(f"{checkout}/console", "w") as console:
        run = start(["bash", "scripts/test.sh"], cwd=checkout, stdout=console,
                    stderr=subprocess.STDOUT, env=tagged_environment(tag))

    def held_case_runs():
        # The utility is up, and the test's mark says where its group is.
        marks = [read_text(f"{session}/running/{name}") for name in
                 (os.listdir(f"{session}/running") if os.path.isdir(f"{session}/running") else [])]
        return (any("\ngroup: " in mark for mark in marks) and
                any("QuolbeChannel.exe" in line for line in run_processes(tag)))

    if not wait_until(150, held_case_runs):
        report.check(case, False, "the held case never ran; the win32 stand-in's ctest said:\n" +
                     read_text(f"{checkout}/build/win32/ctest-output.log"))
        os.kill(run.pid, signal.SIGTERM)
        wait_for_exit(run)
        end_what_is_left(source, prefix, tag)
        return
    started = time.monotonic()
    if signal_name == "SIGINT":
        os.killpg(run.pid, signal.SIGINT)  # as Ctrl-C on a terminal
    else:
        os.kill(run.pid, signal.SIGTERM)
    status = wait_for_exit(run)
    console = read_text(f"{checkout}/console")
    check_end(report, case, tag, status, signal_name, time.monotonic() - started, console)
    check_summary(report, case, console, signal_name, SLEEPER_TIERS)
    logs = f"{prefix}-logs"
    report.check(case, os.path.isfile(f"{logs}/.wine_prefix.sh") and
                 os.path.isfile(f"{logs}/xvfb.log") and os.path.isfile(f"{logs}/wine.log"),
                 f"the prefix's logs are kept, marked: {sorted(os.listdir(logs)) if os.path.isdir(logs) else 'none'}")
    marks = [read_text(f"{logs}/unfinished/{name}")
             for name in (os.listdir(f"{logs}/unfinished") if os.path.isdir(f"{logs}/unfinished") else [])]
    mark = marks[0] if len(marks) == 1 else ""
    report.check(case, re.search(r"^command: wine .*e2e_tests\.exe", mark, re.M) is not None,
                 f"the test's mark is kept as unfinished: {mark!r}")
    report.check(case, f"\nstopped by {signal_name}\n" in f"\n{mark}",
                 f"the mark names the signal that came, {signal_name}")
    report.check(case, f"\ncase: {HELD_CASE}\n" in f"\n{mark}", f"the mark names the case {HELD_CASE}")
    report.check(case, "the logs of its prefix are kept in build/win32/wineprefix-logs/" in console,
                 "test.sh names the kept logs")
    left = [p for p in (prefix, session, f"{checkout}/build/test-run-stopped-by") if os.path.exists(p)]
    report.check(case, not left, "no prefix, session or note of the stop left" +
                 ("" if not left else ": " + " ".join(left)))
    end_what_is_left(source, prefix, tag)


def end_what_is_left(source, prefix, tag):
    """After a stop that failed: the run's prefix and processes, ended here."""
    if os.path.isdir(f"{prefix}-session"):
        subprocess.run(["/usr/bin/python3", f"{source}/tests/wine/wine_prefix.py", "end", prefix],
                       env=dict(os.environ, WINEPREFIX=prefix), capture_output=True)
    kill_what_is_left(tag)


def main():
    if len(sys.argv) < 4 or sys.argv[1] not in ("ways", "wine-sigint", "wine-sigterm") or \
            len(sys.argv) != (4 if sys.argv[1] == "ways" else 7):
        print(__doc__.split("Usage: ")[1], end="", file=sys.stderr)
        sys.exit(2)
    case, source, scratch = sys.argv[1:4]
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, stop_runs)
    report = Report()
    if case == "ways":
        ways(report, source, scratch)
    else:
        wine_stop(report, source, scratch, "SIGINT" if case == "wine-sigint" else "SIGTERM",
                  *sys.argv[4:7])
    if not report.failed:
        shutil.rmtree(scratch)
    sys.exit(1 if report.failed else 0)


if __name__ == "__main__":
    main()
