#!/usr/bin/python3
"""tests/wine/in_prefix.py on commands that need no Wine, in a session of the
test's own (a marked folder with a display's name, as wine_prefix.py start
leaves it): its exit status is the command's, a failure is noted in the
session's list, a stop ends the command's group and keeps its mark with
the signal that came, and what the command leaves running in its group is
ended at once, so that it holds no reader of the test's output (ctest's
pipes) until the test's TIMEOUT; when the script is killed outright, as
ctest kills a test at its TIMEOUT, the prefix's watchdog (wine_prefix.py's,
watching a stand-in for ctest) ends what is left in its command's group.

Usage: in_prefix_test.py SOURCE_DIR SCRATCH
"""
import os
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(sys.argv[1] if len(sys.argv) == 3 else "", "scripts"))
sys.path.insert(0, os.path.join(sys.argv[1] if len(sys.argv) == 3 else "", "tests", "wine"))
import processes  # noqa: E402  (the path above)
from wine_project import kill_tree  # noqa: E402

SECONDS = 10  # for in_prefix.py to end, and its reader to see the end of its output


def read(path):
    try:
        with open(path, errors="replace") as file:
            return file.read()
    except OSError:
        return ""


def run(script, prefix, command, stop=None, environment=None):
    """in_prefix.py COMMAND, its output read to its end as ctest reads it.
    STOP: a signal sent to it once its command runs, or "kill" for what
    ctest does at a TIMEOUT: the script and every process under it killed
    outright. Returns its status, its output and the seconds until its
    output ended."""
    env = dict(os.environ, WINEPREFIX=prefix, **(environment or {}))
    started = time.monotonic()
    process = subprocess.Popen(["/usr/bin/python3", script, *command], env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if stop is not None:
        running = f"{prefix}-session/running/{process.pid}"
        deadline = processes.Deadline(SECONDS)
        while "group: " not in read(running) and not deadline.passed():
            time.sleep(0.02)
        time.sleep(0.2)
        if stop == "kill":
            kill_tree(process.pid)
        else:
            process.send_signal(stop)
    try:
        output, _ = process.communicate(timeout=SECONDS)
    except subprocess.TimeoutExpired:
        # What holds the output: in_prefix.py, or what its command left.
        process.kill()
        processes.end_processes(processes.processes_with_environment("WINEPREFIX", prefix), 1)
        output, _ = process.communicate()
    return process.returncode, output.decode(errors="replace"), time.monotonic() - started


def start_watchdog(source, prefix, run):
    """The prefix's watchdog, as wine_prefix.py start leaves it, watching
    RUN; its output on the session's watchdog.log."""
    session = f"{prefix}-session"
    with open(f"{session}/watchdog.log", "ab") as log:
        watchdog = subprocess.Popen(
            ["/usr/bin/python3", f"{source}/tests/wine/wine_prefix.py", "watch", prefix,
             str(run.pid), str(processes.start_time(run.pid))],
            stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
            env={name: value for name, value in os.environ.items() if name != "WINEPREFIX"})
    deadline = processes.Deadline(SECONDS)
    while not read(f"{session}/watchdog.pid").startswith(f"{watchdog.pid} ") and not deadline.passed():
        time.sleep(0.02)
    return watchdog


def end_watchdog(watchdog):
    watchdog.send_signal(signal.SIGUSR1)
    try:
        watchdog.wait(SECONDS)
    except subprocess.TimeoutExpired:
        watchdog.kill()
        watchdog.wait()


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: in_prefix_test.py SOURCE_DIR SCRATCH")
    script = f"{sys.argv[1]}/tests/wine/in_prefix.py"
    scratch = sys.argv[2]
    prefix = f"{scratch}/prefix"
    session = f"{prefix}-session"
    noted = f"{scratch}/stopped-by"
    failed = False

    def check(what, good, detail=""):
        nonlocal failed
        print(f"{'ok' if good else 'FAILED'}: {what}" + (f" ({detail})" if detail and not good else ""),
              flush=True)
        failed |= not good

    # what | the command | a signal sent once it runs | more environment |
    # the status | what its output says | the mark kept (None: none) |
    # the line added to the session's list of failures
    cases = [
        ("a command that passes", ["true"], None, {}, 0, "", None, None),
        ("a command that fails", ["bash", "-c", "exit 3"], None, {}, 3,
         "in_prefix.py: the command failed with exit code 3", None, "exit code 3: bash -c exit 3"),
        ("a command ended by a signal", ["bash", "-c", "kill -KILL $$"], None, {}, 128 + 9,
         "failed with exit code 137", None, "exit code 137: bash -c kill -KILL $$"),
        ("a command that leaves a process in its group", ["bash", "-c", "sleep 604 & exit 0"],
         None, {}, 0, "in_prefix.py: ended what the command left running: ", None, None),
        ("a stop by SIGTERM", ["bash", "-c", "sleep 605 & wait"], signal.SIGTERM, {}, -15,
         "in_prefix.py: stopped by SIGTERM: bash -c sleep 605 & wait; the logs of",
         "stopped by SIGTERM", None),
        ("a stop that names the run's signal", ["bash", "-c", "trap '' TERM; sleep 606 & wait"],
         signal.SIGTERM, {"QUOLBE_RUN_STOPPED_BY": noted}, -15, "in_prefix.py: stopped by SIGINT:",
         "stopped by SIGINT", None),
        # As a Windows process under Wine, the first sleep has left the
        # script's tree (its parent has ended) but not its command's group.
        ("a test killed outright (its TIMEOUT)", ["bash", "-c", "(sleep 607 &); sleep 608"],
         "kill", {}, -9, "", "command: bash -c (sleep 607 &); sleep 608", None),
    ]
    # The ctest that the prefix's watchdog watches, stood in for.
    stand_in_run = subprocess.Popen(["sleep", "600"])
    for what, command, stop, environment, status, said, kept, failure in cases:
        shutil.rmtree(scratch, ignore_errors=True)
        os.makedirs(session)
        with open(f"{session}/.wine_prefix.sh", "w") as mark:
            mark.write("made by wine_prefix.py start\n")
        with open(f"{session}/display", "w") as display:
            display.write(":99\n")
        with open(noted, "w") as note:
            note.write("SIGINT\n")
        watchdog = start_watchdog(sys.argv[1], prefix, stand_in_run)
        got, output, seconds = run(script, prefix, command, stop, environment)
        end_watchdog(watchdog)
        if stop == "kill":
            check(f"{what}: the watchdog names what it ended",
                  "ended what it left running: " in read(f"{session}/watchdog.log") and
                  "sleep 607" in read(f"{session}/watchdog.log"), read(f"{session}/watchdog.log"))
        print(f"-- {what}: status {got} after {seconds:.1f} s: {output.strip()}")
        check(f"{what}: status {status}", got == status, f"not {got}")
        check(f"{what}: its output ended within {SECONDS} s, nothing of its holding it",
              seconds < SECONDS, f"{seconds:.1f} s")
        check(f"{what}: it says so", said in output, f"no {said!r}")
        marks = [read(f"{session}/running/{name}") for name in
                 (os.listdir(f"{session}/running") if os.path.isdir(f"{session}/running") else [])]
        if kept is None:
            check(f"{what}: no mark is left", not marks, f"{marks}")
        else:
            check(f"{what}: its mark is kept, {kept}", len(marks) == 1 and f"\n{kept}\n" in "\n" + marks[0],
                  f"{marks}")
        check(f"{what}: the list of failures", read(f"{session}/failed") ==
              ("" if failure is None else failure + "\n"), repr(read(f"{session}/failed")))
        left = [processes.describe(pid) for pid, _ in
                processes.processes_with_environment("WINEPREFIX", prefix)]
        check(f"{what}: nothing of the command is left", not left, "; ".join(left))
        processes.end_processes(processes.processes_with_environment("WINEPREFIX", prefix), 1)

    stand_in_run.kill()
    stand_in_run.wait()
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    got, output, _ = run(script, prefix, ["true"])
    check("no session: status 1", got == 1, f"not {got}")
    check("no session: it says why", "its fixture (wine_prefix_create) has not run" in output)
    shutil.rmtree(scratch, ignore_errors=True)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
