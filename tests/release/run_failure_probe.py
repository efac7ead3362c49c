#!/usr/bin/python3
"""Runs the failure probe in one way of failing, under Wine, and checks how
the process ended: its exit code and its report, a regular expression.

  run_failure_probe.py [--console] [--starts N] EMULATOR PROBE FAILURE CODE REPORT

Without --console the report is looked for on the probe's error output: the
C++ runtime's failures, which reach std::terminate and end in abort through
the program's own terminate handler, never libstdc++'s printing one. With
--console the probe runs with a terminal for its console, as in a console
window, where the stack protector and the checked copies write their report
before they end the process; its error output is then read apart, and the
console's text is freed of the terminal's control sequences. Whatever the
failure, no exception handler of the probe may have run: the probe reports
each that does. With --starts N the probe runs N times, and the report must
differ between every two of them, as what start-up makes anew must.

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


def run(command, console):
    if not console:
        finished = subprocess.run(command, capture_output=True, timeout=WAIT, check=False)
        return finished.returncode, finished.stderr.decode("utf-8", "replace"), ""
    master, terminal = os.openpty()
    probe = subprocess.Popen(command, stdin=terminal, stdout=terminal,
                             stderr=subprocess.PIPE, start_new_session=True)
    os.close(terminal)
    shown = read_console(master, probe)
    os.close(master)
    errors = probe.stderr.read().decode("utf-8", "replace")
    return probe.wait(timeout=WAIT), errors, plain_text(shown)


def judge(arguments, code, errors, console):
    """What is wrong with one run of the probe, and the report it made."""
    failures = []
    shown = console if arguments.console else errors
    report = re.search(arguments.report, shown)
    if not report:
        where = "console" if arguments.console else "error output"
        failures.append(f"no report matching '{arguments.report}' on the {where}")
    if "terminate called" in errors:
        failures.append("libstdc++'s verbose terminate handler ran")
    failures += re.findall(r"a handler of the process ran: [^\n]*", errors)
    if code != arguments.code:
        failures.append(f"exit code {code}, not {arguments.code}")
    return failures, report[0] if report else None


def main():
    parser = argparse.ArgumentParser(prog=NAME, description=__doc__.split("\n\n")[0])
    parser.add_argument("--console", action="store_true",
                        help="give the probe a terminal for its console; look for the report there")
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
                                    arguments.console)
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
