#!/usr/bin/python3
"""scripts/xvfb_display.py: two servers started side by side get displays
of their own that answer; end() ends the server it started and nothing
else: not a process whose id the pid file holds, not even its own server
once the pid file names another start of it (a reused id), and not another
checkout's server that has taken its display since. No other server takes
a display while one of ours holds it, and a server killed outright leaves
nothing in /tmp/.X11-unix for anyone to mistake: it listens on its
display's abstract socket alone. Another checkout's servers are stood in
for by servers that the test starts on the very display numbers its own
have just freed, as a run beside this one would take them.

It looks only at its own servers and their clients.

Usage: xvfb_display_test.py SOURCE_DIR
"""
import os
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(sys.argv[1] if len(sys.argv) == 2 else "", "scripts"))
import processes  # noqa: E402  (the path above)
import xvfb_display  # noqa: E402

started_here = []   # every process the test starts, ended at its end
failed = False


def check(what, good, detail=""):
    global failed
    print(f"{'ok' if good else 'FAILED'}: {what}" + (f" ({detail})" if detail and not good else ""),
          flush=True)
    failed |= not good


def answers(display):
    try:
        return subprocess.run(["xdpyinfo"], env=dict(os.environ, DISPLAY=display),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=15).returncode == 0
    except subprocess.TimeoutExpired:
        return False


def spawn(command, **options):
    """A process of the test's own, which ends with the test even when the
    test is killed outright."""
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL,
                               preexec_fn=lambda: processes.end_with_parent(signal.SIGKILL),
                               **options)
    started_here.append(process)
    return process


def neighbour(display):
    """Another checkout's server on DISPLAY, as a run at main starts one:
    with its socket file too."""
    return spawn(["Xvfb", display, "-nolisten", "tcp", "-noreset"])


def taken_by_another(neighbour_held_it):
    """What a check of the server that took a freed display says: on a
    machine where other runs start X servers too, one of theirs may take the
    display first, and the test's own neighbour then ends at once."""
    return "" if neighbour_held_it else "another run's server took the display first"


def until(seconds, condition):
    deadline = processes.Deadline(seconds)
    while not condition():
        if deadline.passed():
            return False
        time.sleep(0.05)
    return True


def runs(pid):
    return processes.start_time(pid) is not None


def read_pid_file(folder):
    with open(os.path.join(folder, "xvfb.pid")) as pid_file:
        return [int(field) for field in pid_file.read().split()]


def listening_paths(pid):
    """The paths of the Unix sockets that the process holds, as
    /proc/net/unix names them ("@..." for an abstract one)."""
    inodes = set()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[len("socket:["):-1])
    paths = []
    with open("/proc/net/unix") as table:
        for line in table.readlines()[1:]:
            fields = line.split()
            if len(fields) >= 8 and fields[6] in inodes:
                paths.append(fields[7])
    return paths


def main(scratch, signals):
    first = xvfb_display.start(f"{scratch}/first", signals)
    second = xvfb_display.start(f"{scratch}/second", signals, "640x480x24")
    check("the first display answers", answers(first))
    check("the second display is another", first != second, f"{first} and {second}")
    check("the second display answers", answers(second))
    check("the display's name is kept in the folder", xvfb_display.display_of(f"{scratch}/first") == first)
    # A client that stays until its display goes away.
    client = spawn(["xprop", "-root", "-spy", "_NET_ACTIVE_WINDOW"], env=dict(os.environ, DISPLAY=first))
    server, server_started = read_pid_file(f"{scratch}/first")

    taker = spawn(["Xvfb", first, "-nolisten", "tcp", "-noreset"])
    check("another checkout's server cannot take a display that one of ours holds",
          until(15, lambda: taker.poll() is not None) and taker.returncode != 0,
          f"exit status {taker.returncode}")
    check("the first display still answers", answers(first))

    stranger = spawn(["sleep", "300"])
    # what the pid file holds | the process that must still run after end() | what it is
    cases = [
        (f"{stranger.pid} {processes.start_time(stranger.pid)}", stranger.pid,
         "a process of another job, its id and start time in the pid file"),
        (f"{server} {server_started + 1}", server,
         "the server, with another start time in the pid file"),
    ]
    with open(f"{scratch}/first/xvfb.pid") as saved:
        saved_pid_file = saved.read()
    for pid_file, survivor, what in cases:
        with open(f"{scratch}/first/xvfb.pid", "w") as file:
            file.write(pid_file + "\n")
        xvfb_display.end(f"{scratch}/first")
        time.sleep(0.5)  # what was sent a signal has ended by now
        check(f"end leaves {what} running", runs(survivor))
        with open(f"{scratch}/first/xvfb.pid", "w") as file:
            file.write(saved_pid_file)

    xvfb_display.end(f"{scratch}/first")
    check("end ends its own server", not runs(server))
    check("its display is gone: its client has ended", until(10, lambda: client.poll() is not None))
    check("end removes the pid file", not os.path.exists(f"{scratch}/first/xvfb.pid"))
    check("end removes the display's name", not os.path.exists(f"{scratch}/first/display"))
    check("the other server still answers", answers(second))
    # The freed display, taken at once by another checkout's run.
    beside = neighbour(first)
    check("another checkout's server takes the freed display", until(15, lambda: answers(first)))
    beside_holds = beside.poll() is None
    xvfb_display.end(f"{scratch}/first")
    check("a second end leaves the other server alone", answers(second))
    check("a second end leaves the server that took the display alone",
          answers(first) and (beside.poll() is None or not beside_holds),
          taken_by_another(beside_holds))

    # Killed outright, a server leaves nothing that another could take for
    # its own, nor that the next server on its display would have to clear.
    third = xvfb_display.start(f"{scratch}/third", signals)
    server, _ = read_pid_file(f"{scratch}/third")
    paths = listening_paths(server)
    number = third.lstrip(":")
    check("the server listens on its display's abstract socket",
          f"@/tmp/.X11-unix/X{number}" in paths, f"it holds {paths}")
    check("the server listens on no socket file: nothing of it stays in /tmp/.X11-unix once it is "
          "killed outright", all(path.startswith("@") for path in paths), f"it holds {paths}")
    os.kill(server, signal.SIGKILL)
    check("the killed server has gone", until(10, lambda: not runs(server)))
    after = neighbour(third)
    check("another checkout's server takes the killed server's display", until(15, lambda: answers(third)))
    after_holds = after.poll() is None
    xvfb_display.end(f"{scratch}/third")
    check("end after the kill removes the pid file and the display's name",
          not os.path.exists(f"{scratch}/third/xvfb.pid") and not os.path.exists(f"{scratch}/third/display"))
    check("end after the kill leaves the server that took the display alone",
          answers(third) and (after.poll() is None or not after_holds),
          taken_by_another(after_holds))
    xvfb_display.end(f"{scratch}/second")
    check("end ends the second server", not answers(second) or xvfb_display.display_of(f"{scratch}/second") is None)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: xvfb_display_test.py SOURCE_DIR")
    signals = processes.Signals()
    scratch = tempfile.mkdtemp(prefix="xvfb_display_test.")
    try:
        main(scratch, signals)
    except processes.Stopped as stop:
        print(f"xvfb_display_test.py: {stop}", file=sys.stderr)
        failed = True
    finally:
        for name in ("first", "second", "third"):
            xvfb_display.end(f"{scratch}/{name}")
        for process in started_here:
            if process.poll() is None:
                process.terminate()
        for process in started_here:
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        subprocess.run(["rm", "-rf", scratch])
    if signals.stopped:
        processes.end_by_signal(signals.first)
    sys.exit(1 if failed else 0)
