#!/usr/bin/python3
"""run.sh's second half: the built program under Wine. Without a display
it runs on an X server of its own (Xvfb, see xvfb_display.py), saves a
screenshot of the dialog and prints its path; when a message box shows in
place of the dialog, it says why and what to do, and when no window shows
at all, it passes on the end of Wine's own output. SIGINT, SIGTERM and
SIGHUP end what it started, and then it, by that signal.

Usage: run_under_wine.py EXE   (WINEPREFIX: a prefix of the caller's)
"""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import processes  # noqa: E402  (the path above)
import wine_server_folder  # noqa: E402
import xvfb_display  # noqa: E402

GUID = "{5C1F0B72-3E9A-4A07-B2D4-71E6C0F38D5B}"
CLIENTS = f"Software\\Tarvix\\Update\\Clients\\{GUID}"
STATE = f"Software\\Tarvix\\Update\\ClientState\\{GUID}"
WINE_END_WAIT = 10  # seconds for a Wine of the prefix that is still up to end


def quiet(*command, timeout=None):
    """A short step's status, its output dropped."""
    try:
        return subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=timeout).returncode
    except subprocess.TimeoutExpired:
        return None


def make_own_prefix(signals):
    """The build's own prefix, with a sample per-user installation of the
    product on the Beta channel."""
    for command in (["wineboot", "--init"],
                    ["wine", "reg", "add", f"HKCU\\{CLIENTS}", "/v", "pv", "/d", "1.0.0.0", "/f"],
                    ["wine", "reg", "add", f"HKCU\\{STATE}", "/v", "ap", "/d", "1.1-beta", "/f"],
                    ["wineserver", "-w"]):
        status = processes.run(command, signals, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL if command[0] == "wine" else None)
        if status != 0:
            sys.exit(f"run.sh: {' '.join(command)} failed with exit code {status}")


def registered():
    """The product as the 32-bit program finds it: per machine, else per
    user. The session these start ends before the next run's display comes."""
    found = (quiet("wine", "reg", "query", f"HKLM\\{CLIENTS}", "/reg:32") == 0 or
             quiet("wine", "reg", "query", f"HKCU\\{CLIENTS}") == 0)
    quiet("wineserver", "-w")
    return found


def explain_box(prefix):
    if registered():
        lines = [f"The product is registered in {prefix}, so the box is the warning that its",
                 "channel value (ap) is none the program knows, or an error of the elevation",
                 "check. Run it on a display to read it (set DISPLAY)."]
    else:
        lines = [f"The product is not registered in {prefix}: the box is the program's warning",
                 "\"KEY NOT FOUND\". Register the sample product there (per user, on the Beta",
                 "channel) and run again:",
                 f"    WINEPREFIX=\"{prefix}\" wine reg add \"HKCU\\{CLIENTS}\" /v pv /d 1.0.0.0 /f",
                 f"    WINEPREFIX=\"{prefix}\" wine reg add \"HKCU\\{STATE}\" /v ap /d 1.1-beta /f",
                 "or leave WINEPREFIX unset to use the build's own prefix, build/win32/run-prefix."]
    print("\n".join(lines), file=sys.stderr)


def on_own_display(exe, build, signals):
    """The dialog on an X server of this run's own, ended as soon as the
    picture is taken, or the run stops. Returns the exit status."""
    prefix = os.environ["WINEPREFIX"]
    # A Wine server of the prefix that is still up, such as the one that a
    # 'wine reg add' of a moment ago leaves for a few seconds, keeps the
    # desktop it made without this run's display: the program would show
    # no window.
    if quiet("wineserver", "-w", timeout=WINE_END_WAIT) is None:
        print(f"run.sh: Wine still runs in {prefix}, on no display of this run's, so the program "
              f"would show no window: end it (WINEPREFIX=\"{prefix}\" wineserver -k) and run "
              "again", file=sys.stderr)
        return 1
    shot = f"{build}/run-screenshot.png"
    display_folder = f"{build}/run-display"
    try:
        display = xvfb_display.start(display_folder, signals, "1024x768x24")
        status = processes.run(["/usr/bin/python3", f"{HERE}/screenshot.py", exe, shot], signals,
                               env=dict(os.environ, DISPLAY=display))
    except xvfb_display.Failed as failure:
        print(failure, file=sys.stderr)
        return 1
    finally:
        xvfb_display.end(display_folder)
    if status == 3:
        explain_box(prefix)
        return 1
    if status != 0:
        return status
    print(f"screenshot: {shot}")
    return 0


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: run_under_wine.py EXE")
    exe = sys.argv[1]
    build = os.path.dirname(os.path.dirname(exe))
    os.environ.update(WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    signals = processes.Signals()
    own = not os.environ.get("WINEPREFIX")
    if own:
        os.environ["WINEPREFIX"] = f"{build}/run-prefix"
    prefix = os.environ["WINEPREFIX"]
    status = 1
    try:
        if own and not os.path.isdir(prefix):
            make_own_prefix(signals)
        if os.environ.get("DISPLAY"):
            processes.run(["wine", exe], signals)  # 1 on every ordinary end: nothing to act on
            status = 0
        else:
            status = on_own_display(exe, build, signals)
    except processes.Stopped:
        pass
    finally:
        # The build's own prefix leaves nothing in /tmp once its Wine has
        # ended; a prefix of the caller's is the caller's.
        if own:
            quiet("wineserver", "-w")
            wine_server_folder.remove_wine_server_folder(prefix)
    if signals.stopped:
        processes.end_by_signal(signals.first)
    sys.exit(status)


if __name__ == "__main__":
    main()
