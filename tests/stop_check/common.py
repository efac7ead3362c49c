"""What the stop check's steps share: the processes of one run, told by a
variable in their environment that the check gives the run alone
(QUOLBE_STOP_CHECK), a /tmp and a /dev/shm of the run's own, a run on a
terminal of its own, and the check's report lines."""
import fcntl
import os
import pty
import signal
import struct
import subprocess
import sys
import termios
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# The checkout that the check runs from; its copy, which the runs use, is
# inside it, under build/stop-check.
CHECKOUT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(CHECKOUT, "scripts"))
import processes  # noqa: E402  (the path above)

TAG = "QUOLBE_STOP_CHECK"


class Report:
    def __init__(self):
        self.failed = False

    def ok(self, line):
        print(f"ok: {line}", flush=True)

    def fail(self, line, details=()):
        print(f"FAILED: {line}", flush=True)
        for detail in details:
            print(f"    {detail}", flush=True)
        self.failed = True


# --- The processes of a run --------------------------------------------------

def run_processes(tag):
    """(pid, start time) of each running process of the run tagged TAG."""
    return processes.processes_with_environment(TAG, tag)


def describe(tag):
    """The run's processes, one line each: its id and what it runs."""
    return [processes.describe(pid) for pid, _ in run_processes(tag)]


def program(pid):
    """The name of the program that a process runs, without its folder
    (Windows' folders included)."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
            first = cmdline.read().split(b"\0", 1)[0].decode(errors="replace")
    except OSError:
        return ""
    return first.replace("\\", "/").rsplit("/", 1)[-1]


def names(tag):
    """What runs, by program name, on one line: "2 Xvfb 1 ctest ..."."""
    counts = {}
    for pid, _ in run_processes(tag):
        name = program(pid)
        if name:
            counts[name] = counts.get(name, 0) + 1
    return " ".join(f"{count} {name}" for name, count in sorted(counts.items()))


def run_has(tag, text):
    """A process of the run has TEXT in its command line."""
    return any(text in processes.command_line(pid, width=65536) for pid, _ in run_processes(tag))


def runs_program(tag, ending):
    """A process of the run is a program whose name ends with ENDING."""
    return any(program(pid).endswith(ending) for pid, _ in run_processes(tag))


def in_prefix(pid, prefix):
    """The process runs in a Wine prefix whose path begins with PREFIX."""
    environment = processes.environment_of(pid) or {}
    return environment.get("WINEPREFIX", "").startswith(prefix)


class Waits:
    """Waits that a stop signal cuts short: the step then stops its run
    (STOP, a function) and ends by that signal."""

    def __init__(self, stop):
        self.signals = processes.Signals()
        self.stop = stop

    def check(self):
        if self.signals.stopped:
            self.stop()
            processes.end_by_signal(self.signals.first)

    def until(self, seconds, condition, every=0.1):
        """Until CONDITION holds, looked at every EVERY seconds; False once
        SECONDS have gone."""
        deadline = processes.Deadline(seconds)
        while not condition():
            self.check()
            if deadline.passed():
                return False
            self.signals.wait(min(every, deadline.remaining()))
        return True

    def process(self, process, seconds=None):
        """PROCESS's status once it has ended; None after SECONDS."""
        while not processes.wait_for(process, self.signals, seconds):
            self.check()
            if seconds is not None:
                return None
        return process.wait()


def since(started):
    return f"{time.monotonic() - started:.1f}"


# --- A run on a terminal of its own ------------------------------------------

class Terminal:
    """COMMAND run as a person runs it: the leader of a session whose
    controlling terminal is a pseudo-terminal of its own, with SIGINT and
    SIGQUIT at their defaults (a check started in the background or under
    nohup ignores them, and its children would too). What it shows is kept
    in CONSOLE; Ctrl-C is the character that the terminal turns into SIGINT
    for its foreground process group."""

    def __init__(self, command, console, cwd, environment):
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 40, 160, 0, 0))

        def take_terminal():
            for number in (signal.SIGINT, signal.SIGQUIT):
                signal.signal(number, signal.SIG_DFL)
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        self.process = subprocess.Popen(command, cwd=cwd, env=environment, stdin=slave,
                                        stdout=slave, stderr=slave, start_new_session=True,
                                        preexec_fn=take_terminal)
        os.close(slave)
        self.master = master
        self.console = console
        self.reader = threading.Thread(target=self.record, daemon=True)
        self.reader.start()

    def record(self):
        with open(self.console, "wb", buffering=0) as console:
            while True:
                try:
                    data = os.read(self.master, 65536)
                except OSError:
                    break
                if not data:
                    break
                console.write(data)

    def ctrl_c(self):
        os.write(self.master, b"\x03")

    def close(self):
        self.reader.join(5)
        os.close(self.master)


# --- A /tmp and a /dev/shm of the run's own -------------------------------------

def own_tmp():
    """A /tmp and a /dev/shm of this mount namespace's own, empty but for the
    folder of X's sockets and the checkout when it is under one of them, so
    that whatever is found there later is the run's."""
    for shared in ("/tmp", "/dev/shm"):
        held = None
        if (CHECKOUT + "/").startswith(shared + "/"):
            held = os.open(CHECKOUT, os.O_PATH | os.O_DIRECTORY)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", shared], check=True)
        if held is not None:
            os.makedirs(CHECKOUT, exist_ok=True)
            # The path as given: mount would resolve it in the new /tmp.
            subprocess.run(["mount", "--no-canonicalize", "--bind", f"/proc/self/fd/{held}",
                            CHECKOUT], check=True, pass_fds=[held])
            os.close(held)
    os.mkdir("/tmp/.X11-unix", 0o1777)
    os.chmod("/tmp/.X11-unix", 0o1777)


def tmp_left():
    """What is in that /tmp and /dev/shm but the checkout, the folders that
    lead to it and the folder of X's sockets."""
    left = []
    for shared in ("/tmp", "/dev/shm"):
        for folder, subfolders, files in os.walk(shared):
            kept = []
            for name in sorted(subfolders):
                path = os.path.join(folder, name)
                if path == CHECKOUT:
                    continue
                if not (CHECKOUT + "/").startswith(path + "/") and path != "/tmp/.X11-unix":
                    left.append(path)
                kept.append(name)
            subfolders[:] = kept
            left += [os.path.join(folder, name) for name in sorted(files)]
    return sorted(left)


def check_tmp_left(report, name):
    left = tmp_left()
    if left:
        report.fail(f"{name}: left in /tmp or /dev/shm: {' '.join(left)}")
    else:
        report.ok(f"{name}: nothing left in /tmp or /dev/shm")
