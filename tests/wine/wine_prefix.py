#!/usr/bin/python3
"""Starts, restarts or ends one of the test run's Wine prefixes, with an X
display of its own, so that the two prefixes' screen tests can run side by
side.

Usage: wine_prefix.py start PREFIX KEEPER.exe    (the fixture's setup)
       wine_prefix.py restart PREFIX KEEPER.exe  (Wine's server ended and
                                                  started again: the registry
                                                  read back from its files)
       wine_prefix.py end PREFIX                 (the fixture's cleanup)
WINEARCH and the other Wine variables come from the environment.

It touches only what its own start made. Start makes the folders PREFIX,
PREFIX-session and, for a failed run, PREFIX-logs, and leaves in each a
mark (.wine_prefix.sh); it refuses to start on any of them that exists
without the mark, and restart and end act on marked ones alone. So a
prefix of a user's own, such as ~/.wine, is never ended, cleaned or
removed, whatever WINEPREFIX says.

Everything that outlives this script (the X server, Wine's server, its
system processes and its desktop) is started here with its output on a log
of the session's own, never on ctest's pipes: ctest counts a test as
running until every holder of its output pipes has ended, and these end
only with the prefix. The keeper holds the prefix up until the end.

Nothing outlives the prefix: its end stops Wine's server and then ends
every process still running whose environment names the prefix, whatever
its group and whether or not that server still runs (a test killed at its
TIMEOUT, a server that died under its clients), and says what it ended.
Nothing outlives the run either: a watchdog ends the prefix and its X server
once the ctest that started them has gone without its cleanup (Ctrl-C,
SIGTERM, SIGKILL). It stays in the run's process group but lets the run's
signals pass, so that it is there to end what they leave: first the tests
still running (in_prefix.py), then Wine and the X server.

The session folder PREFIX-session keeps the display (display, xvfb.pid,
xvfb.log, see scripts/xvfb_display.py), Wine's log (wine.log) and the
watchdog's (watchdog.log). in_prefix.py runs a test's command on that
display, and notes there a command that failed or never finished: the end
then keeps the logs in PREFIX-logs (with the lists "failed" and
"unfinished" of those commands) and says so, which the next start removes.
"""
import fcntl
import glob
import os
import select
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import processes  # noqa: E402  (the path above)
import wine_server_folder  # noqa: E402
import xvfb_display  # noqa: E402

NAME = "wine_prefix.py"
# The mark's name, which scripts/test.sh looks for too.
MARK = ".wine_prefix.sh"
BACKSTOP = 60    # seconds; only a prefix that never comes up waits this long
STOP_GRACE = 3   # seconds for a stopped test to end before it is killed
LEFT_GRACE = 2   # seconds for a process left in the prefix to end before SIGKILL
WINESERVER_WAIT = 30  # seconds for Wine's server to end once asked


class Failed(Exception):
    """A step of the start failed; the message says which."""


def usage():
    print(f"usage: {NAME} start|restart PREFIX KEEPER.exe | {NAME} end PREFIX", file=sys.stderr)
    sys.exit(2)


def tell(message):
    """A message for the run's console: on stderr, and on the terminal of
    the ctest that a person runs, which a watchdog's output does not reach."""
    print(f"{NAME}: {message}", file=sys.stderr, flush=True)
    try:
        tty = os.open("/dev/tty", os.O_WRONLY | os.O_NOCTTY)
    except OSError:
        return
    try:
        os.write(tty, f"{NAME}: {message}\n".encode())
    except OSError:
        pass
    finally:
        os.close(tty)


def read(path):
    try:
        with open(path, errors="replace") as file:
            return file.read()
    except OSError:
        return ""


def marked(folder):
    return os.path.isfile(os.path.join(folder, MARK))


def remove_file(path):
    try:
        os.remove(path)
    except FileNotFoundError:
        pass


class Prefix:
    def __init__(self, path):
        self.path = path
        self.session = f"{path}-session"
        self.logs = f"{path}-logs"
        # Every Wine command of the prefix's, and nothing of the caller's
        # own prefix.
        self.environment = dict(os.environ, WINEPREFIX=path)

    def mark(self, folder):
        with open(os.path.join(folder, MARK), "w") as mark:
            mark.write(f"made by {NAME} start for {self.path}\n")

    def remove(self, folder):
        """Removes FOLDER, once it is one that start made."""
        if marked(folder):
            shutil.rmtree(folder, ignore_errors=True)

    def wine_log(self):
        return open(os.path.join(self.session, "wine.log"), "ab")

    # --- The tests still running, and what they leave ------------------------

    def marks(self):
        """Each running test's mark: {key: (pid, start time)} for its
        script: and group: lines, with its path."""
        found = []
        for path in sorted(glob.glob(os.path.join(self.session, "running", "*"))):
            fields = {"path": path}
            for line in read(path).splitlines():
                key, _, value = line.partition(": ")
                numbers = value.split()
                if key in ("script", "group") and len(numbers) == 2 and all(
                        number.isdigit() for number in numbers):
                    fields[key] = (int(numbers[0]), int(numbers[1]))
            found.append(fields)
        return found

    def stop_tests(self):
        """Each in_prefix.py still running is asked to stop, which ends its
        command's group and keeps its mark; the groups of commands whose
        in_prefix.py has gone (killed at its TIMEOUT) are ended here."""
        marks = self.marks()
        scripts = [mark["script"] for mark in marks if "script" in mark]
        for pid, started in scripts:
            if processes.is_running(pid, started):
                os.kill(pid, signal.SIGTERM)
        deadline = processes.Deadline(STOP_GRACE)
        while any(processes.is_running(*script) for script in scripts) and not deadline.passed():
            time.sleep(0.05)
        self.end_groups_of(marks)

    def end_groups_of(self, marks):
        # A group is still the command's while its leader runs with the
        # same start, or is gone: its id is not given to another group
        # while a process of it is left.
        groups = [mark["group"][0] for mark in marks if "group" in mark and
                  processes.start_time(mark["group"][0]) in (None, mark["group"][1])]
        processes.end_groups(groups, STOP_GRACE)

    def end_what_is_left(self):
        """Ends every process still running whose environment names the
        prefix, but this one and those it runs under; says what it ended."""
        spared = set(ancestors())
        left = [(pid, started) for pid, started in
                processes.processes_with_environment("WINEPREFIX", self.path) if pid not in spared]
        if not left:
            return
        described = [processes.describe(pid) for pid, _ in left]
        killed = processes.end_processes(left, LEFT_GRACE)
        tell(f"ended {len(left)} process{'es' if len(left) > 1 else ''} left running in {self.path}"
             f"{f', {len(killed)} of them by SIGKILL' if killed else ''}: " + "; ".join(described))

    # --- The end ---------------------------------------------------------------

    def note_running_cases(self):
        """The case that each unfinished test program said it was running,
        added to its mark."""
        for path in glob.glob(os.path.join(self.session, "running", "*")):
            case = read(os.path.join(self.session, f"case-{os.path.basename(path)}")).strip()
            mark = read(path)
            if case and not any(line.startswith("case: ") for line in mark.splitlines()):
                with open(path, "a") as file:
                    file.write(f"case: {case}\n")

    def keep_logs_of_failures(self):
        """The logs go with the session unless a test failed or never
        finished."""
        failed = os.path.getsize(f"{self.session}/failed") > 0 if os.path.isfile(
            f"{self.session}/failed") else False
        running = os.listdir(f"{self.session}/running") if os.path.isdir(
            f"{self.session}/running") else []
        if not failed and not running:
            return
        self.note_running_cases()
        self.remove(self.logs)
        os.makedirs(self.logs, exist_ok=True)
        self.mark(self.logs)
        for log in glob.glob(os.path.join(self.session, "*.log")):
            shutil.move(log, self.logs)
        if failed:
            shutil.move(f"{self.session}/failed", self.logs)
        if running:
            os.makedirs(f"{self.logs}/unfinished", exist_ok=True)
            for name in running:
                shutil.move(f"{self.session}/running/{name}", f"{self.logs}/unfinished/")
        tell(f"a test in {self.path} failed or did not finish: the logs of its X server and of "
             f"Wine are kept in {self.logs}/")

    def wineserver(self, *arguments):
        try:
            subprocess.run(["wineserver", *arguments], env=self.environment,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=WINESERVER_WAIT)
        except subprocess.TimeoutExpired:
            pass

    def end(self):
        """Ends the prefix's Wine, its X server and its folders, keeping the
        logs of a failed run; one ender at a time (the cleanup, a watchdog)."""
        lock = None
        if os.path.isdir(self.session) and marked(self.session):
            lock = os.open(self.session, os.O_RDONLY)
            fcntl.flock(lock, fcntl.LOCK_EX)
        server_folder = None
        ours = marked(self.path) or marked(self.session)
        if ours:
            self.end_groups_of(self.marks())
        if os.path.isdir(self.path) and marked(self.path):
            self.wineserver("-k")
            self.wineserver("-w")
            # Read only now: in a prefix where no Wine has run, -k names and
            # makes the folder itself.
            server_folder = wine_server_folder.wine_server_folder(self.path)
        if os.path.isdir(self.session) and marked(self.session):
            xvfb_display.end(self.session)
        if ours:
            self.end_what_is_left()
        if server_folder is not None:
            shutil.rmtree(server_folder, ignore_errors=True)
        if os.path.isdir(self.session) and marked(self.session):
            self.keep_logs_of_failures()
        watchdog = self.watchdog()
        self.remove(self.path)
        self.remove(self.session)
        # And once more when the prefix that names it has gone: a
        # `wineserver -k` or `-w` of another process while the prefix ends
        # makes it again, with its lock file, after the server has gone.
        if server_folder is not None:
            shutil.rmtree(server_folder, ignore_errors=True)
        if lock is not None:
            os.close(lock)
        # The watchdog of a session that has ended goes too.
        if watchdog is not None and watchdog[0] != os.getpid() and processes.is_running(*watchdog):
            os.kill(watchdog[0], signal.SIGUSR1)

    def watchdog(self):
        fields = read(f"{self.session}/watchdog.pid").split()
        if len(fields) == 2 and all(field.isdigit() for field in fields):
            return int(fields[0]), int(fields[1])
        return None

    # --- The start ---------------------------------------------------------------

    def run_step(self, command, signals, **options):
        """COMMAND, in this process's group (Wine's processes stay in the
        run's), waited for; a stop signal ends it and raises Stopped."""
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, env=self.environment,
                                   **options)
        if not processes.wait_for(process, signals):
            process.terminate()
            try:
                process.wait(LEFT_GRACE)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
            signals.check()
        return process.wait()

    def start_keeper(self, keeper, signals, own_session=False):
        """The keeper, on the prefix's display; it says when it is up. With
        OWN_SESSION it outlives the group it is started from: a restart runs
        as a test, whose group in_prefix.py ends with it."""
        with self.wine_log() as log:
            process = subprocess.Popen(["wine", keeper], stdin=subprocess.DEVNULL,
                                       stdout=subprocess.PIPE, stderr=log, env=self.environment,
                                       start_new_session=own_session)
        ready = process.stdout.fileno()
        deadline = processes.Deadline(BACKSTOP)
        said = b""
        while b"\n" not in said and not deadline.passed():
            signals.check()
            if ready in signals.wait(deadline.remaining(), [(ready, select.POLLIN)]):
                chunk = os.read(ready, 64)
                if not chunk:
                    break
                said += chunk
        process.stdout.close()
        signals.check()
        if b"\n" not in said:
            raise Failed("the prefix's keeper did not start")

    def start_watchdog(self):
        # ctest runs this script itself: the run is our parent. The
        # watchdog's output goes to its log, never to ctest's pipes, and
        # its environment names no prefix, so that the end does not take
        # it for a process left in the prefix.
        run = os.getppid()
        environment = {name: value for name, value in os.environ.items() if name != "WINEPREFIX"}
        with open(f"{self.session}/watchdog.log", "ab") as log:
            subprocess.Popen([sys.executable, os.path.abspath(__file__), "watch", self.path,
                              str(run), str(processes.start_time(run))],
                             stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                             env=environment)

    def refuse_foreign(self, folder):
        if os.path.exists(folder) and not marked(folder):
            print(f"{NAME}: {folder} exists and was not made by {NAME} start: it is left as it is; "
                  "give a prefix that does not exist yet", file=sys.stderr)
            sys.exit(1)

    def fail(self, message):
        print(f"{NAME}: {message}", file=sys.stderr)
        for log in sorted(glob.glob(os.path.join(self.session, "*.log"))):
            lines = read(log).splitlines()
            if lines:
                print(f"--- {log}", file=sys.stderr)
                print("\n".join(lines[-20:]), file=sys.stderr)
        self.end()
        sys.exit(1)

    def start(self, keeper):
        for folder in (self.path, self.session, self.logs):
            self.refuse_foreign(folder)
        signals = processes.Signals()
        watchdog_started = False
        try:
            # What an interrupted run left behind goes first, and the logs
            # that an earlier run kept.
            self.end()
            self.remove(self.logs)
            os.makedirs(self.session, exist_ok=True)
            self.mark(self.session)
            display = xvfb_display.start(self.session, signals)
            self.environment["DISPLAY"] = display
            self.start_watchdog()
            watchdog_started = True
            os.makedirs(self.path, exist_ok=True)
            self.mark(self.path)
            with self.wine_log() as log:
                if self.run_step(["wineboot", "--init"], signals, stdout=log,
                                 stderr=subprocess.STDOUT) != 0:
                    raise Failed("wineboot --init failed")
            self.start_keeper(keeper, signals)
        except xvfb_display.Failed as failure:
            print(failure, file=sys.stderr)
            self.fail("the X server did not start")
        except Failed as failure:
            self.fail(str(failure))
        except processes.Stopped:
            # Stopped before the watchdog is there, start ends what it has
            # made itself.
            if not watchdog_started:
                self.end()
            processes.end_by_signal(signals.first)
        print(f"prefix {self.path} ({os.environ.get('WINEARCH', '')}) on display {display}")

    def restart(self, keeper):
        if not marked(self.path):
            print(f"{NAME}: {self.path} was not made by {NAME} start", file=sys.stderr)
            sys.exit(1)
        display = xvfb_display.display_of(self.session)
        if display is None:
            self.fail("no display: the prefix has not been started")
        self.environment["DISPLAY"] = display
        signals = processes.Signals()
        try:
            self.run_step(["wineserver", "-k"], signals, stderr=subprocess.DEVNULL)
            self.run_step(["wineserver", "-w"], signals)
            self.start_keeper(keeper, signals, own_session=True)
        except Failed as failure:
            self.fail(str(failure))
        except processes.Stopped:
            processes.end_by_signal(signals.first)
        print(f"prefix {self.path} restarted on display {display}")

    def watch(self, run, run_started):
        """Ends the prefix once the test run that started it (process RUN,
        started at RUN_STARTED) has gone, unless the session has ended or
        been replaced: its end sends SIGUSR1. Meanwhile it ends the group
        of each test whose in_prefix.py was killed (ctest's TIMEOUT kills a
        test's processes outright, but not those that have left its tree,
        such as every Windows process that Wine starts): in_prefix.py sends
        SIGUSR2 once it has marked its test, and this waits on each."""
        # The run's signals are for the run: this process outlives them to
        # end what they leave.
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGTTOU):
            signal.signal(number, signal.SIG_IGN)
        signals = processes.Signals(stop=(signal.SIGUSR1,))
        # A test marked: the signal wakes the wait, which then looks again.
        signal.signal(signal.SIGUSR2, lambda _number, _frame: None)
        with open(f"{self.session}/watchdog.pid", "w") as pid_file:
            pid_file.write(f"{os.getpid()} {processes.start_time(os.getpid())}\n")
        scripts = {}  # pidfd: the test's mark, and its script as (pid, start time)
        try:
            run_fd = os.pidfd_open(run)
        except OSError:
            run_fd = None
        while run_fd is not None and processes.is_running(run, run_started):
            self.watch_scripts(scripts)
            ready = signals.wait(None, [(fd, select.POLLIN) for fd in [run_fd, *scripts]])
            if signals.stopped:
                return
            for fd in ready:
                if fd in scripts:
                    self.end_what_a_killed_test_left(*scripts.pop(fd))
                    os.close(fd)
            if run_fd in ready:
                break
        if self.watchdog() != (os.getpid(), processes.start_time(os.getpid())):
            return
        print(f"{NAME}: the test run (process {run}) ended without its cleanup: ending {self.path}",
              flush=True)
        self.stop_tests()
        self.end()

    def watch_scripts(self, scripts):
        """A pidfd for each running test's in_prefix.py not yet watched."""
        watched = {mark for mark, _ in scripts.values()}
        for mark in self.marks():
            if "script" not in mark or mark["path"] in watched:
                continue
            try:
                fd = os.pidfd_open(mark["script"][0])
            except OSError:
                fd = None
            if fd is not None and processes.is_running(*mark["script"]):
                scripts[fd] = (mark["path"], mark["script"])
            else:
                if fd is not None:
                    os.close(fd)
                self.end_what_a_killed_test_left(mark["path"], mark["script"])

    def end_what_a_killed_test_left(self, path, script):
        """A test's in_prefix.py has ended: when its mark is still there
        without a stop's line, the script was killed, and whatever is left
        in its command's group is ended and named."""
        mark = next((mark for mark in self.marks() if mark["path"] == path), None)
        if mark is None or "group" not in mark or "stopped by" in read(path):
            return
        group, started = mark["group"]
        left = [processes.describe(pid) for pid in processes.group_members(group)]
        if not left or processes.start_time(group) not in (None, started):
            return
        processes.end_groups([group], STOP_GRACE)
        command = read(path).splitlines()[0].partition(": ")[2]
        tell(f"the test {command} was killed (its TIMEOUT): ended what it left running: " +
             "; ".join(left))


def ancestors():
    """This process and those it runs under, up to init."""
    chain = []
    pid = os.getpid()
    while pid > 1:
        chain.append(pid)
        try:
            with open(f"/proc/{pid}/stat", "rb") as stat:
                pid = int(stat.read().rsplit(b")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            break
    return chain


def main():
    if len(sys.argv) < 3 or not sys.argv[2]:
        usage()
    action = sys.argv[1]
    expected = {"start": 4, "restart": 4, "end": 3, "watch": 5}.get(action)
    if expected is None or len(sys.argv) != expected:
        usage()
    prefix = Prefix(sys.argv[2])
    if action == "start":
        prefix.start(sys.argv[3])
    elif action == "restart":
        prefix.restart(sys.argv[3])
    elif action == "watch":
        prefix.watch(int(sys.argv[3]), int(sys.argv[4]) if sys.argv[4].isdigit() else None)
    else:
        # A signal during the end is acted on once the end is whole.
        signals = processes.Signals()
        prefix.end()
        if signals.stopped:
            processes.end_by_signal(signals.first)


if __name__ == "__main__":
    main()
