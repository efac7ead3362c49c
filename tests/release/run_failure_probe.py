#!/usr/bin/python3
"""Runs the failure probe in one way of failing, under Wine, and checks how
the process ended: its exit code and its report, a regular expression.

  run_failure_probe.py [--console] [--road ROAD] [--starts N]
      EMULATOR PROBE FAILURE CODE REPORT

The report is looked for on the probe's error output: the C++ runtime's
failures, which reach std::terminate and end in abort through the program's
own terminate handler, never libstdc++'s printing one; or what the probe
itself wrote before it failed. With --console the probe runs with a
terminal for its console, as in a console window, and the console must show
nothing: a failed stack check or checked copy ends the process before
anything could report on the stack it overran. Its text is freed of the
terminal's control sequences. With --road the probe runs with Wine's trace
of exceptions (WINEDEBUG=+seh), and the process must have ended by that
road alone: fast-fail, __fastfail's int 0x29, which Wine traces as an
unhandled exception 0xC0000409 raised in the kernel; or terminate,
TerminateProcess with 0xC0000409, which the probe records as it is called.
Whatever the failure, no exception handler of the probe may have run: the
probe reports each that does. With --starts N the probe runs N times, and
the report must differ between every two of them, as what start-up makes
anew must.

A usage error exits 2; a probe that ends otherwise, 1.
"""

import argparse
import os
import re
import select
import subprocess
import sys
import time

NAME = "run_failure_probe.py"
WAIT = 60  # seconds; the test's own time limit is longer
# How each road shows on the error output.
FAST_FAIL = re.compile(r"err:seh:NtRaiseException Unhandled exception code c0000409\b")
TERMINATE = re.compile(r"^TerminateProcess reached with (.*)$", re.MULTILINE)
ROADS = ("fast-fail", "terminate")


def read_console(master, probe):
    """What the terminal shows until the probe has ended and its console has
    been closed (or has stayed silent for a second after the end)."""
    shown = b""
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 1)
        if not ready:
            if probe.poll() is not None:
                break
            continue
        try:
            chunk = os.read(master, 4096)
        except OSError:  # every holder of the terminal has closed it
            break
        if not chunk:
            break
        shown += chunk
    return shown


def plain_text(terminal_bytes):
    text = terminal_bytes.decode("utf-8", "replace")
    # Wine's console moves the cursor over blanks rather than write them.
    text = re.sub(r"\x1b\[(\d*)C", lambda move: " " * int(move[1] or 1), text)
    text = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]|\x1b\][^\x07]*\x07", "", text)
    return text.replace("\r", "")


def run(command, console, road):
    environment = dict(os.environ, WINEDEBUG="+seh") if road else None
    if not console:
        finished = subprocess.run(command, capture_output=True, timeout=WAIT, check=False,
                                  env=environment)
        return finished.returncode, finished.stderr.decode("utf-8", "replace"), ""
    master, terminal = os.openpty()
    probe = subprocess.Popen(command, stdin=terminal, stdout=terminal,
                             stderr=subprocess.PIPE, start_new_session=True, env=environment)
    os.close(terminal)
    shown = read_console(master, probe)
    os.close(master)
    errors = probe.stderr.read().decode("utf-8", "replace")
    return probe.wait(timeout=WAIT), errors, plain_text(shown)


def roads_taken(errors):
    """The roads by which the process ended, as its error output shows them."""
    taken = []
    if FAST_FAIL.search(errors):
        taken.append("fast-fail")
    for reached in TERMINATE.findall(errors):
        taken.append("terminate" if reached == "0xC0000409" else f"terminate with {reached}")
    return taken


def judge(arguments, code, errors, console):
    """What is wrong with one run of the probe, and the report it made."""
    failures = []
    report = re.search(arguments.report, errors)
    if not report:
        failures.append(f"no report matching '{arguments.report}' on the error output")
    if arguments.console and console.strip():
        failures.append(f"the console shows {console.strip()!r}: the process reported on "
                        "the stack it overran before it ended")
    if arguments.road:
        taken = roads_taken(errors)
        if taken != [arguments.road]:
            failures.append(f"it ended by {', then '.join(taken) or 'neither road'}, "
                            f"not by {arguments.road} alone")
    if "terminate called" in errors:
        failures.append("libstdc++'s verbose terminate handler ran")
    failures += re.findall(r"a handler of the process ran: [^\n]*", errors)
    if code != arguments.code:
        failures.append(f"exit code {code}, not {arguments.code}")
    return failures, report[0] if report else None


def main():
    parser = argparse.ArgumentParser(prog=NAME, description=__doc__.split("\n\n")[0])
    parser.add_argument("--console", action="store_true",
                        help="give the probe a terminal for its console, which must show nothing")
    parser.add_argument("--road", choices=ROADS,
                        help="the road by which the process must end, and no other")
    parser.add_argument("--starts", type=int, default=1,
                        help="run the probe this many times; each report must differ")
    parser.add_argument("emulator")
    parser.add_argument("probe")
    parser.add_argument("failure")
    parser.add_argument("code", type=int, help="the exit code the probe must end with")
    parser.add_argument("report", help="a regular expression")
    arguments = parser.parse_args()
    if arguments.starts < 1:
        parser.error("--starts must be 1 or more")

    failures, reports = [], []
    for _ in range(arguments.starts):
        code, errors, console = run([arguments.emulator, arguments.probe, arguments.failure],
                                    arguments.console, arguments.road)
        print(f"{arguments.failure}: exit code {code}")
        print(f"error output:\n{errors}")
        if arguments.console:
            print(f"console:\n{console}")
        found, report = judge(arguments, code, errors, console)
        failures += found
        reports.append(report)
    if arguments.starts > 1 and len(set(reports)) < len(reports):
        failures.append(f"the same report in two of {arguments.starts} starts: {reports}")
    for failure in failures:
        print(f"{NAME}: {arguments.failure}: {failure}", file=sys.stderr)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
