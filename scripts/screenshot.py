#!/usr/bin/python3
"""Starts the utility under Wine on the current X display, waits until the X
server shows its dialog painted and saves that picture of it. Ends with exit
code 3 when the program shows one of its message boxes in place of the
dialog (e.g. the product is not registered in the prefix).

Usage: screenshot.py EXE OUT.png   (WINEPREFIX and DISPLAY are the caller's)

SIGINT, SIGTERM or SIGHUP end the program it started, and then the script,
by that signal.
"""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import processes  # noqa: E402  (the path above)

BACKSTOP = 60  # seconds; only a dialog that never shows or paints waits this long
STEP = 10      # seconds for one of the X tools' looks, which take a moment
DIALOG_TITLE = '"Tarvix Quolbe - '
# The program's own message boxes have its name as their whole title. One
# that shows before the dialog waits for a click that no one here gives.
BOX_TITLE = '"Tarvix Quolbe Pellwick"'
# The parts of the dialog, each a region of its template in dialog units
# (393 x 148 of them): x, y, width, height, the range of its mean grey
# that shows it drawn, and its name.
PARTS = [
    (7, 7, 27, 27, 0.05, 0.95, "logo"),
    (47, 13, 322, 18, 0.5, 0.99, "status line"),
    (47, 44, 340, 37, 0.5, 0.99, "radio buttons"),
    (47, 89, 340, 26, 0.5, 0.99, "note"),
    (138, 120, 140, 18, 0.3, 0.98, "push buttons"),
]


def tool(*command):
    """What a short X or ImageMagick step prints, or None when it fails."""
    try:
        done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              errors="replace", timeout=STEP)
    except subprocess.TimeoutExpired:
        return None
    return done.stdout if done.returncode == 0 else None


class Shooter:
    def __init__(self, program, shot):
        self.program = program
        self.shot = shot

    def ours(self, title):
        """A window of this program whose title, as xwininfo quotes it,
        holds TITLE: another Wine prefix may show the same windows on the
        same display. Wine marks each X window with its process's pid, which
        is the one started here (the wine script execs the loader)."""
        tree = tool("xwininfo", "-root", "-tree") or ""
        for line in tree.splitlines():
            if title not in line:
                continue
            window = line.split()[0]
            pid = tool("xprop", "-id", window, "_NET_WM_PID") or ""
            if str(self.program.pid) in pid.replace(",", " ").split():
                return window
        return None

    def box_shown(self):
        box = self.ours(BOX_TITLE)
        return box is not None and "Map State: IsViewable" in (tool("xwininfo", "-id", box) or "")

    def mean(self, region):
        value = tool("convert", self.shot, "-crop", region, "+repage", "-colorspace", "Gray",
                     "-format", "%[fx:mean]", "info:")
        try:
            return float(value)
        except (TypeError, ValueError):
            return None

    def unpainted(self):
        """What is not painted yet in the capture. Wine paints into memory
        of its own and hands the pixels to the X server later, control by
        control, so a window that exists may still show nothing, or only
        part of the dialog. Any part not yet painted shows as the ground
        alone (a region with no dark pixel) or as the X server's unpainted
        background (a region with no white), so a region whose mean grey
        lies between the two shows that part drawn. The status line's text
        is set before the dialog is shown, so it is never painted with its
        placeholder."""
        size = (tool("convert", self.shot, "-format", "%w %h", "info:") or "").split()
        if len(size) != 2:
            return ["no picture"]
        width, height = int(size[0]), int(size[1])
        missing = []
        for x, y in ((2, 2), (2, height - 3), (width - 3, height - 3), (width - 3, 2)):
            colour = tool("convert", self.shot, "-format", f"%[hex:p{{{x},{y}}}]", "info:")
            if colour != "FFFFFF":
                missing.append(f"ground at {x},{y}")
        for x, y, cx, cy, low, high, name in PARTS:
            region = (f"{cx * width // 393}x{cy * height // 148}"
                      f"+{x * width // 393}+{y * height // 148}")
            grey = self.mean(region)
            if grey is None or not low < grey < high:
                missing.append(name)
        return missing


def wine_said(program, wine_output):
    """The last lines of Wine's output, after what the program did."""
    if processes.has_ended(program):
        lines = ["the program ended without a window; the end of Wine's output:"]
    else:
        lines = [f"no window of the program within {BACKSTOP} s; the end of Wine's output:"]
    try:
        with open(wine_output, errors="replace") as file:
            said = file.read().splitlines()[-10:]
    except OSError:
        said = []
    lines += ["    " + line for line in said] or ["    (nothing)"]
    return "\n".join(lines)


def shoot(program, shot, out, wine_output, signals):
    """Until the dialog shows painted: the window is looked for until it
    exists, and captured until every part shows; a message box ends the
    wait. Returns the exit status."""
    shooter = Shooter(program, shot)
    window = None
    missing = ["the whole dialog"]
    deadline = processes.Deadline(BACKSTOP)
    while not deadline.passed():
        signals.check()
        if shooter.box_shown():
            print(f"a message box titled {BOX_TITLE} opened in place of the dialog", file=sys.stderr)
            return 3
        if window is None:
            window = shooter.ours(DIALOG_TITLE)
        if window is not None and tool("import", "-window", window, shot) is not None:
            missing = shooter.unpainted()
            if not missing:
                break
        elif window is None:
            # A program that has ended shows no window any more.
            if processes.has_ended(program):
                break
            signals.sleep(0.1)
    if window is None:
        print("no dialog appeared", file=sys.stderr)
        print(wine_said(program, wine_output), file=sys.stderr)
        return 1
    if missing:
        print(f"the dialog was not painted in time; not painted: {','.join(missing)}",
              file=sys.stderr)
        return 1
    shutil.copyfile(shot, out)
    return 0


def main():
    if len(sys.argv) != 3:
        print("usage: screenshot.py EXE OUT.png", file=sys.stderr)
        sys.exit(2)
    exe, out = sys.argv[1:]
    signals = processes.Signals()
    # Wine's own output goes to a file, whose end says why no window came (a
    # prefix of the other kind than WINEARCH asks for, a file that is no
    # program). That file and the captures lie beside the picture, under
    # names of their own that the next run takes again: a run killed
    # outright leaves nothing that piles up.
    base = out[:-len(".png")] if out.endswith(".png") else out
    wine_output = f"{base}.wine-output.log"
    shot = f"{base}.capture.png"
    with open(wine_output, "wb") as log:
        program = processes.start(["wine", exe], stdin=subprocess.DEVNULL, stdout=log,
                                  stderr=subprocess.STDOUT)
    status = 1
    try:
        status = shoot(program, shot, out, wine_output, signals)
    except processes.Stopped:
        pass
    finally:
        processes.end_groups([program.pid], 2)
        program.wait()
        for path in (shot, wine_output):
            try:
                os.remove(path)
            except FileNotFoundError:
                pass
    if signals.stopped:
        processes.end_by_signal(signals.first)
    sys.exit(status)


if __name__ == "__main__":
    main()
