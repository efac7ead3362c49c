#!/usr/bin/python3
"""The open dialog as the X server shows it: a picture kept in the build
folder, checked for its white ground, its logo and its texts.

Usage: screenshot_test.py SOURCE_DIR EXE OUT.png PREFIX_RESET.exe
(WINEPREFIX set by ctest)
"""
import os
import signal
import subprocess
import sys

GUID = "{5C1F0B72-3E9A-4A07-B2D4-71E6C0F38D5B}"
CLIENTS = f"HKCU\\Software\\Tarvix\\Update\\Clients\\{GUID}"
STATE = f"HKCU\\Software\\Tarvix\\Update\\ClientState\\{GUID}"


def wine(*arguments, check=True):
    subprocess.run(["wine", *arguments], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   check=check)


def convert(out, *arguments):
    return subprocess.run(["convert", out, *arguments, "info:"], capture_output=True, text=True,
                          check=True).stdout


def main():
    if len(sys.argv) != 5:
        sys.exit("usage: screenshot_test.py SOURCE_DIR EXE OUT.png PREFIX_RESET.exe")
    source, exe, out, reset = sys.argv[1:]
    # Stopped, the test ends at once and leaves the registry to the
    # prefix's end: a Wine started then would start the prefix's server
    # again while it is being ended.
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, signal.SIG_DFL)
    # What an earlier test that was killed may have left in the prefix goes
    # first.
    wine(reset)
    wine("reg", "add", CLIENTS, "/v", "pv", "/d", "4.2.0.17", "/f")
    wine("reg", "add", STATE, "/v", "ap", "/d", "1.1-beta", "/f")
    try:
        if os.path.exists(out):
            os.remove(out)
        shot = subprocess.run(["/usr/bin/python3", f"{source}/scripts/screenshot.py", exe, out])
        if shot.returncode != 0:
            sys.exit(shot.returncode)
    finally:
        wine("reg", "delete", "HKCU\\Software\\Tarvix", "/f", check=False)
    print(f"screenshot: {out}")

    width, height = (int(n) for n in convert(out, "-format", "%w %h").split())
    failed = False

    def check(what, good, detail):
        nonlocal failed
        print(f"ok: {what}" if good else f"FAILED: {what} ({detail})")
        failed |= not good

    def mean(region):
        return float(convert(out, "-crop", region, "+repage", "-colorspace", "Gray",
                             "-format", "%[fx:mean]"))

    # The ground is pure white at the corners, where no control stands.
    for x, y in ((2, height - 3), (width - 3, height - 3), (width - 3, 2)):
        colour = convert(out, "-format", f"%[hex:p{{{x},{y}}}]")
        check(f"white ground at {x},{y}", colour == "FFFFFF", f'"{colour}" == "FFFFFF"')
    # The logo at the top left is no blank square.
    grey = mean("60x60+0+0")
    check("logo at top left", grey < 0.95, f"{grey} < 0.95")
    # The status line, the radio buttons and the note carry dark text.
    grey = mean(f"{width * 6 // 10}x{height * 6 // 10}+{width // 4}+{height // 20}")
    check("texts drawn", grey < 0.985, f"{grey} < 0.985")
    # The push buttons stand at the bottom centre.
    grey = mean(f"{width // 3}x{height // 8}+{width // 3}+{height * 8 // 10}")
    check("buttons drawn", grey < 0.97, f"{grey} < 0.97")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
