#!/usr/bin/python3
"""Runs a test's command in one of the test run's Wine prefixes (WINEPREFIX),
on the X display that the prefix's fixture started (wine_prefix.py), and
notes in the prefix's session a command that fails or never finishes: the
fixture's cleanup then keeps the prefix's logs. Its exit status is the
command's (128 + N for a command ended by signal N).

Usage: in_prefix.py COMMAND [ARGUMENT...]

While the command runs, the session's folder running/ holds a mark of it,
named by this script's process id:
  command: COMMAND ARGUMENT...
  script: PID START_TIME       this script
  group: PID START_TIME        the command's process group (it leads it)
  stopped by SIGNAL            when a signal stopped it: the one that came
                               to the test run (QUOLBE_RUN_STOPPED_BY, a
                               file that scripts/test.sh writes), else the
                               one that came here
  case: SUITE.NAME             the GoogleTest case that was running then
A GoogleTest program says which case runs in the file that
QUOLBE_RUNNING_CASE_FILE names (tests/wine/running_case.cpp), beside the
mark, and the prefix's cleanup adds it to a mark that it keeps.

The mark goes when the command has ended by itself, after a failure has
been noted in the session's list "failed", and after what it left running
in its group has been ended (and named). A run stopped from outside
leaves it, and so the command counts as unfinished whatever its exit
status: SIGINT, SIGTERM or SIGHUP end the command's whole group and then
this script, by that signal, and a SIGKILL (ctest's TIMEOUT) leaves the
mark as it was: the prefix's watchdog, told of the mark (SIGUSR2), then
ends what is left in the command's group.
"""
import os
import signal
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import processes  # noqa: E402  (the path above)

NAME = "in_prefix.py"
STOP_GRACE = 2  # seconds for a stopped command's group to end before SIGKILL


def read(path):
    try:
        with open(path, errors="replace") as file:
            return file.read()
    except OSError:
        return ""


def append(path, line):
    with open(path, "a") as file:
        file.write(line + "\n")


def stop(signals, prefix, marker, case_file, command, group):
    """The command's group ends; the mark stays, saying why. The case file
    stays too: the prefix's cleanup adds the case to the mark as it keeps
    the logs, which may be while the group is still ending."""
    name = processes.signal_name(signals.first)
    noted = os.environ.get("QUOLBE_RUN_STOPPED_BY", "")
    if noted and read(noted).strip():
        name = read(noted).strip()
    try:
        append(marker, f"stopped by {name}")
    except OSError:
        pass
    if group is not None:
        processes.end_groups([group], STOP_GRACE)
    running_case = read(case_file).strip()
    running = f" (in its case {running_case})" if running_case else ""
    print(f"{NAME}: stopped by {name}: {command}{running}; the logs of {prefix} are kept in "
          f"{prefix}-logs/", file=sys.stderr)
    processes.end_by_signal(signals.first)


def tell_watchdog(session):
    """The prefix's watchdog watches this script from now on, and ends the
    command's group should the script be killed (ctest's TIMEOUT) first."""
    fields = read(f"{session}/watchdog.pid").split()
    if len(fields) == 2 and all(field.isdigit() for field in fields) and processes.is_running(
            int(fields[0]), int(fields[1])):
        os.kill(int(fields[0]), signal.SIGUSR2)


def end_what_it_left(group):
    """What the command left running in its group once it has ended: a
    program of the test's that hangs (on a Wine server that died, say) would
    hold ctest's output pipes, and ctest would wait for it until the test's
    TIMEOUT."""
    left = [processes.describe(pid) for pid in processes.group_members(group)]
    if left:
        processes.end_groups([group], STOP_GRACE)
        print(f"{NAME}: ended what the command left running: " + "; ".join(left), file=sys.stderr)


def main():
    if len(sys.argv) < 2 or not os.environ.get("WINEPREFIX"):
        print(f"usage: WINEPREFIX=PREFIX {NAME} COMMAND [ARGUMENT...]", file=sys.stderr)
        sys.exit(2)
    signals = processes.Signals()
    prefix = os.environ["WINEPREFIX"]
    session = f"{prefix}-session"
    display = read(f"{session}/display").strip()
    if not display:
        print(f"{NAME}: no display for {prefix}: its fixture (wine_prefix_create) has not run",
              file=sys.stderr)
        sys.exit(1)
    command = " ".join(sys.argv[1:])
    os.makedirs(f"{session}/running", exist_ok=True)
    marker = f"{session}/running/{os.getpid()}"
    case_file = f"{session}/case-{os.getpid()}"
    with open(marker, "w") as mark:
        mark.write(f"command: {command}\nscript: {os.getpid()} {processes.start_time(os.getpid())}\n")
    # The path as Windows programs under Wine see it, on drive Z:.
    environment = dict(os.environ, DISPLAY=display,
                       QUOLBE_RUNNING_CASE_FILE="Z:" + case_file.replace("/", "\\"))
    if signals.stopped:
        stop(signals, prefix, marker, case_file, command, None)
    # A process group of its own, so that a stop reaches everything the test
    # started, whatever its processes do with a signal.
    try:
        process = processes.start(sys.argv[1:], env=environment)
    except OSError as error:
        print(f"{NAME}: cannot run {sys.argv[1]}: {error.strerror}", file=sys.stderr)
        process = None
        status = 127
    if process is not None:
        append(marker, f"group: {process.pid} {processes.start_time(process.pid)}")
        tell_watchdog(session)
        if not processes.wait_for(process, signals):
            stop(signals, prefix, marker, case_file, command, process.pid)
        end_what_it_left(process.pid)
        status = process.wait()
        status = 128 - status if status < 0 else status
    if status != 0:
        append(f"{session}/failed", f"exit code {status}: {command}")
        print(f"{NAME}: the command failed with exit code {status}; the logs of {prefix} are kept "
              f"in {prefix}-logs/ once its cleanup has run", file=sys.stderr)
    for path in (marker, case_file):
        try:
            os.remove(path)
        except FileNotFoundError:
            pass
    sys.exit(status)


if __name__ == "__main__":
    main()
