"""An X server (Xvfb) on a display that no other server holds, started for
a folder and ended by it: the prefixes' sessions, run.sh and benchmark.sh
each start their own. The server is known by the folder it was started for:

  FOLDER/display   the display's name, e.g. :3
  FOLDER/xvfb.pid  its process id and the process's start time
  FOLDER/xvfb.log  its output

end() ends the process only while that id still names this very server (the
same start time, its output on this log), never a process that has taken
its id since, nor another job's server.

The server listens on the abstract socket @/tmp/.X11-unix/XN alone, not on
a file of that name (-nolisten unix), so that nothing of it outlives it,
even when it is killed outright: with -displayfd the server takes no lock
file, and a display's socket file that a killed server left is taken by the
next server that picks the display, another checkout's as well, so that no
run could tell its own stale file from another's live one. The abstract
socket goes with the process, and while it is there no other server takes
the display. X clients (Xlib, xcb: Wine, xdpyinfo, ImageMagick) look for
it first.
"""
import os
import re
import select
import signal
import subprocess
import time

import processes

NAME = "xvfb_display.py"
BACKSTOP = 30  # seconds; only a server that never comes up waits this long
END_WAIT = 10  # seconds for the server to go once asked, before SIGKILL
DEFAULT_SCREEN = "1280x1024x24"
_SCREEN = re.compile(r"[1-9][0-9]*x[1-9][0-9]*x(8|16|24|32)")


class Failed(Exception):
    """The server did not start; the message says why, with its log."""


def server_command(display_fd, screen):
    # -displayfd: the server picks a display no other server holds and
    # writes its number once it takes clients. -noreset: by default an X
    # server resets once its last client has gone, and a program that
    # connects meanwhile finds no display, ends at once and shows nothing.
    return ["Xvfb", "-displayfd", str(display_fd), "-screen", "0", screen,
            "-nolisten", "tcp", "-nolisten", "unix", "-noreset"]


def start(folder, signals, screen=DEFAULT_SCREEN):
    """Starts a server for FOLDER, in this process's group, and returns its
    display (":N") once it takes clients. A stop signal meanwhile ends the
    server and raises processes.Stopped; a server that does not come up
    within BACKSTOP seconds is ended and Failed raised."""
    if _SCREEN.fullmatch(screen) is None:
        raise ValueError(f"{NAME}: the screen is WIDTHxHEIGHTxDEPTH, not \"{screen}\"")
    os.makedirs(folder, exist_ok=True)
    numbers, write_end = os.pipe2(os.O_CLOEXEC)
    try:
        with open(os.path.join(folder, "xvfb.log"), "wb") as log:
            server = subprocess.Popen(server_command(write_end, screen), stdin=subprocess.DEVNULL,
                                      stdout=log, stderr=subprocess.STDOUT, pass_fds=(write_end,))
        os.close(write_end)
        write_end = None
        with open(os.path.join(folder, "xvfb.pid"), "w") as pid_file:
            pid_file.write(f"{server.pid} {processes.start_time(server.pid)}\n")
        number = _read_number(numbers, signals)
    finally:
        os.close(numbers)
        if write_end is not None:
            os.close(write_end)
    if signals.stopped:
        end(folder)
        raise processes.Stopped(signals.first)
    if number is None:
        log = _read(os.path.join(folder, "xvfb.log"))
        end(folder)
        raise Failed(f"{NAME}: the X server did not start within {BACKSTOP} s; its log:\n{log}")
    display = f":{number}"
    with open(os.path.join(folder, "display"), "w") as display_file:
        display_file.write(display + "\n")
    return display


def _read_number(numbers, signals):
    """The display's number from the server's pipe; None when the server
    closed it without one or BACKSTOP passed."""
    deadline = processes.Deadline(BACKSTOP)
    text = b""
    while not signals.stopped and not deadline.passed():
        if numbers not in signals.wait(deadline.remaining(), [(numbers, select.POLLIN)]):
            continue
        chunk = os.read(numbers, 64)
        text += chunk
        if b"\n" in text or not chunk:
            break
    number = text.split(b"\n")[0].strip()
    return number.decode() if number.isdigit() else None


def _read(path):
    try:
        with open(path, errors="replace") as file:
            return file.read()
    except OSError:
        return ""


def display_of(folder):
    """The display that FOLDER's server took, or None."""
    return _read(os.path.join(folder, "display")).strip() or None


def end(folder):
    """Ends FOLDER's server, once it is this very server, and waits until
    it has gone (its display is free then)."""
    pid_path = os.path.join(folder, "xvfb.pid")
    try:
        pid, started = (int(field) for field in _read(pid_path).split())
    except ValueError:
        return
    log = os.path.realpath(os.path.join(folder, "xvfb.log"))
    try:
        output = os.readlink(f"/proc/{pid}/fd/1")
    except OSError:
        output = None
    if processes.is_running(pid, started) and output == log:
        os.kill(pid, signal.SIGTERM)
        deadline = processes.Deadline(END_WAIT)
        while processes.is_running(pid, started) and not deadline.passed():
            time.sleep(0.05)
        if processes.is_running(pid, started):
            os.kill(pid, signal.SIGKILL)
    for name in ("xvfb.pid", "display"):
        try:
            os.remove(os.path.join(folder, name))
        except FileNotFoundError:
            pass
