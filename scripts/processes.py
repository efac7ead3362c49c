"""Processes and signals, for every script that starts long-lived processes:
the test runner, the Wine prefixes' sessions, the release and their tests.

Each job runs in a session of its own, so that its whole process group can
be stopped, suspended and ended at once, whatever its processes do with a
signal. Signal handlers only note what came; the waits wake on a file
descriptor that every signal writes to (signal.set_wakeup_fd), so that a
signal is acted on at once and never lost. Deadlines are measured by the
clock (time.monotonic), never by turns of a loop.

A process is known by its id and its start time together: an id alone may
name a later process once the first has gone. A job's leader is not reaped
before its group has gone (has_ended looks without reaping), so that the
group's id stays its own all that time.
"""
import ctypes
import os
import select
import signal
import subprocess
import sys
import time

STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
# Seconds for processes sent SIGKILL to be gone; only a process stuck in the
# kernel (a hung mount, say) takes longer.
KILL_SETTLE = 5


class Stopped(Exception):
    """A stop signal came; raised by Signals.check and run."""

    def __init__(self, number):
        super().__init__(f"stopped by {signal_name(number)}")
        self.number = number


def signal_name(number):
    return signal.Signals(number).name


class Signals:
    """The signals that came, noted by handlers that do nothing else.

    stop: the signals that stop the script; `first` is the first of them to
    come, and later ones change nothing. suspend: SIGTSTP (Ctrl-Z) is noted
    in `suspend_pending` rather than stopping this process at once, so that
    the script can stop its jobs with it (suspend_with)."""

    def __init__(self, stop=STOP_SIGNALS, suspend=False):
        self.first = None
        self.suspend_pending = False
        self._wake_read, wake_write = os.pipe2(os.O_NONBLOCK | os.O_CLOEXEC)
        signal.set_wakeup_fd(wake_write, warn_on_full_buffer=False)
        for number in stop:
            signal.signal(number, self._note_stop)
        if suspend:
            signal.signal(signal.SIGTSTP, self._note_suspend)

    def _note_stop(self, number, _frame):
        if self.first is None:
            self.first = number

    def _note_suspend(self, _number, _frame):
        self.suspend_pending = True

    @property
    def stopped(self):
        return self.first is not None

    def check(self):
        """Raises Stopped once a stop signal has come."""
        if self.first is not None:
            raise Stopped(self.first)

    def wait(self, seconds, watched=()):
        """Waits up to SECONDS (None: for good) until a signal comes or one
        of WATCHED is ready; returns the ready ones. WATCHED holds file
        descriptors, or (descriptor, poll events) pairs: a descriptor alone
        is watched for errors and hang-ups only, such as the write end of a
        pipe whose reader has gone (POLLERR) or a pidfd (POLLIN)."""
        poller = select.poll()
        poller.register(self._wake_read, select.POLLIN)
        for item in watched:
            fd, events = item if isinstance(item, tuple) else (item, 0)
            poller.register(fd, events)
        timeout = None if seconds is None else max(0, int(seconds * 1000))
        ready = [fd for fd, _ in poller.poll(timeout) if fd != self._wake_read]
        try:
            while os.read(self._wake_read, 512):
                pass
        except BlockingIOError:
            pass
        return ready

    def sleep(self, seconds):
        """Sleeps SECONDS, or until a stop signal comes: False then."""
        deadline = Deadline(seconds)
        while not self.stopped and not deadline.passed():
            self.wait(deadline.remaining())
        return not self.stopped


class Deadline:
    """A moment SECONDS from now, by the clock."""

    def __init__(self, seconds):
        self.at = time.monotonic() + seconds

    def remaining(self):
        return max(0.0, self.at - time.monotonic())

    def passed(self):
        return time.monotonic() >= self.at


def end_by_signal(number):
    """Ends this process by the signal NUMBER, as if it had not been caught:
    its parent sees status 128 + NUMBER. What is left of its output is
    written first, where that can still be done."""
    for stream in (sys.stdout, sys.stderr):
        try:
            stream.flush()
        except (OSError, ValueError):
            pass
    signal.set_wakeup_fd(-1)
    signal.signal(number, signal.SIG_DFL)
    signal.pthread_sigmask(signal.SIG_UNBLOCK, [number])
    os.kill(os.getpid(), number)
    os._exit(128 + number)  # not reached: the signal ends the process


# --- Processes, known by id and start time ---------------------------------

def _stat(pid):
    """(state, parent, process group, start time) of a process, or None once
    it has gone. The name in /proc/PID/stat is in brackets and may hold any
    character, so the fields are read after its last bracket."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as stat:
            text = stat.read()
    except OSError:
        return None
    fields = text[text.rfind(b")") + 2:].split()
    return fields[0].decode(), int(fields[1]), int(fields[2]), int(fields[19])


def start_time(pid):
    """The start time of a running process, in clock ticks since boot; None
    once it has ended (a zombie too)."""
    stat = _stat(pid)
    return None if stat is None or stat[0] in "ZX" else stat[3]


def is_running(pid, started):
    """The process PID, started at STARTED, still runs."""
    return started is not None and start_time(pid) == started


def command_line(pid, width=120):
    """What the process runs, cut to WIDTH characters, or "" once gone."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
            words = cmdline.read().rstrip(b"\0").split(b"\0")
    except OSError:
        return ""
    return b" ".join(words).decode(errors="replace")[:width]


def describe(pid):
    """One line for a list of processes: its id and what it runs."""
    return f"{pid} {command_line(pid)}"


def _pids():
    return [int(name) for name in os.listdir("/proc") if name.isdigit()]


def environment_of(pid):
    """The environment a process started with, or None once it has gone or
    is not ours to read."""
    try:
        with open(f"/proc/{pid}/environ", "rb") as environ:
            entries = environ.read().split(b"\0")
    except OSError:
        return None
    pairs = (entry.split(b"=", 1) for entry in entries if b"=" in entry)
    return {os.fsdecode(name): os.fsdecode(value) for name, value in pairs}


def processes_with_environment(name, value):
    """(pid, start time) of every running process, but this one, whose
    environment holds NAME=VALUE: how a job's processes are found once they
    have left its group, or the group has gone."""
    found = []
    for pid in _pids():
        if pid == os.getpid():
            continue
        started = start_time(pid)
        environment = environment_of(pid)
        if started is not None and environment is not None and environment.get(name) == value:
            found.append((pid, started))
    return found


def end_processes(processes, grace):
    """Ends the processes, each a (pid, start time): SIGTERM, then SIGKILL
    for those still running GRACE seconds later. Returns those killed."""
    for pid, started in processes:
        if is_running(pid, started):
            _send(pid, signal.SIGTERM)
    deadline = Deadline(grace)
    left = processes
    while left and not deadline.passed():
        time.sleep(0.05)
        left = [(pid, started) for pid, started in left if is_running(pid, started)]
    killed = [(pid, started) for pid, started in left if is_running(pid, started)]
    for pid, _ in killed:
        _send(pid, signal.SIGKILL)
    return killed


def _send(pid, number):
    try:
        os.kill(pid, number)
    except ProcessLookupError:
        pass


# --- Jobs: process groups of their own --------------------------------------

def start(command, **options):
    """COMMAND as the leader of a new session, and so of a process group of
    its own whose id is its pid; subprocess.Popen's OPTIONS. Its signals are
    the defaults, whatever this script has set."""
    return subprocess.Popen(command, start_new_session=True, **options)


def has_ended(process):
    """The leader of a job has ended. It is left unreaped (a zombie), so that
    neither its id nor its group's is given to another process until
    process.wait() or process.poll()."""
    if process.returncode is not None:
        return True
    try:
        return os.waitid(os.P_PID, process.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT) is not None
    except ChildProcessError:
        return True


def exit_status(process):
    """The status of a leader that has ended, as Popen's returncode gives it
    (negative for a signal), read without reaping it (see has_ended); None
    while it runs."""
    if process.returncode is not None:
        return process.returncode
    try:
        info = os.waitid(os.P_PID, process.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT)
    except ChildProcessError:
        return process.poll()
    if info is None:
        return None
    return info.si_status if info.si_code == os.CLD_EXITED else -info.si_status


def group_members(group):
    """The running processes of a process group; zombies do not count: an
    init that is slow to reap orphans leaves them in the group for seconds."""
    members = []
    for pid in _pids():
        stat = _stat(pid)
        if stat is not None and stat[2] == group and stat[0] not in "ZX":
            members.append(pid)
    return members


def signal_group(group, number):
    """NUMBER to every process of the group; False when none is left."""
    try:
        os.killpg(group, number)
        return True
    except ProcessLookupError:
        return False


def end_groups(groups, grace):
    """Ends the process groups: SIGTERM to each, then SIGKILL to what is
    left of them GRACE seconds later. Returns {group: [described process]}
    for the groups that had to be killed."""
    for group in groups:
        signal_group(group, signal.SIGTERM)
    deadline = Deadline(grace)
    left = [group for group in groups if group_members(group)]
    while left and not deadline.passed():
        time.sleep(0.05)
        left = [group for group in left if group_members(group)]
    killed = {}
    for group in left:
        members = group_members(group)
        if members:
            killed[group] = [describe(pid) for pid in members]
            signal_group(group, signal.SIGKILL)
    # SIGKILL is not refused, but a process takes a moment to go (longer on
    # a loaded machine): the caller may rely on the groups having gone.
    settle = Deadline(KILL_SETTLE)
    while any(group_members(group) for group in killed) and not settle.passed():
        time.sleep(0.02)
    return killed


def suspend_with(groups):
    """Ctrl-Z for a script whose jobs are in sessions of their own, which
    the terminal's SIGTSTP does not reach: every group is stopped, then this
    process; once it is continued (fg, bg), so is every group."""
    for group in groups:
        signal_group(group, signal.SIGSTOP)
    os.kill(os.getpid(), signal.SIGSTOP)
    for group in groups:
        signal_group(group, signal.SIGCONT)


_PR_SET_PDEATHSIG = 1


def end_with_parent(number=signal.SIGTERM):
    """Asks the kernel to send NUMBER to this process once its parent has
    ended (a parent killed outright, which runs no cleanup). Returns False
    when the parent had already gone, which the kernel would not report."""
    parent = os.getppid()
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(_PR_SET_PDEATHSIG, int(number), 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_PDEATHSIG)")
    return os.getppid() == parent and parent != 1


def wait_for(process, signals, timeout=None):
    """Waits until PROCESS (a Popen) ends, a stop signal comes or TIMEOUT
    seconds pass. Returns True once the process has ended, without reaping
    it."""
    return _wait_until(lambda: has_ended(process), process.pid, signals, timeout)


def wait_for_end(pid, started, signals, timeout=None):
    """Waits until the process PID, started at STARTED, ends, a stop signal
    comes or TIMEOUT seconds pass; the process need not be a child of this
    one. Returns True once it has ended: at once when it had ended already,
    or when its id has gone to a later process."""
    return _wait_until(lambda: not is_running(pid, started), pid, signals, timeout)


def _wait_until(ended, pid, signals, timeout):
    """Waits until ENDED() holds, woken by a pidfd of PID once it ends (by
    a poll where the kernel has none), a stop signal or TIMEOUT."""
    deadline = None if timeout is None else Deadline(timeout)
    with _pidfd(pid) as pidfd:
        while not ended():
            if signals.stopped or (deadline is not None and deadline.passed()):
                return False
            remaining = None if deadline is None else deadline.remaining()
            if pidfd is None:
                remaining = 0.1 if remaining is None else min(remaining, 0.1)
                signals.wait(remaining)
            else:
                signals.wait(remaining, [(pidfd, select.POLLIN)])
    return True


class _pidfd:
    """A pidfd for the process PID, readable once it has ended; None where
    the kernel has none, or the process has gone."""

    def __init__(self, pid):
        try:
            self.fd = os.pidfd_open(pid)
        except (AttributeError, OSError):
            self.fd = None

    def __enter__(self):
        return self.fd

    def __exit__(self, *_):
        if self.fd is not None:
            os.close(self.fd)


def run(command, signals, timeout=None, grace=2, **options):
    """COMMAND as a job of its own, waited for; its output where OPTIONS
    send it (a file, DEVNULL: not a pipe, which nobody reads meanwhile).
    A stop signal ends the whole job at once (SIGTERM, then SIGKILL after
    GRACE seconds) and raises Stopped; TIMEOUT seconds do the same and
    raise subprocess.TimeoutExpired. Whatever the leader leaves running in
    its group when it ends is ended too. Returns the exit status, negative
    for a signal, as Popen does."""
    process = start(command, **options)
    try:
        ended = wait_for(process, signals, timeout)
    finally:
        end_groups([process.pid], grace)
        status = process.wait()
    if not ended and signals.stopped:
        raise Stopped(signals.first)
    if not ended:
        raise subprocess.TimeoutExpired(command, timeout)
    return status
