#!/usr/bin/python3
"""benchmark.sh's second half: the start-up benchmark's driver under Wine, in
a throwaway 64-bit prefix of its own, on an X server of its own when there
is no display. Prints the report's header (date, machine, source, command,
load), the driver's report and the load after. Everything it started and
the prefix go at its end, also when SIGINT, SIGTERM or SIGHUP stop it.

Usage: benchmark_under_wine.py BUILD ROUNDS COMMAND DRIVER.exe PROGRAM.exe...
  COMMAND  the benchmark's command as it was given, for the header
"""
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import processes  # noqa: E402  (the path above)
import wine_server_folder  # noqa: E402
import xvfb_display  # noqa: E402


def fail(message):
    print(f"benchmark: {message}", file=sys.stderr)
    return 1


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def load():
    with open("/proc/loadavg") as loadavg:
        return " ".join(loadavg.read().split()[:3])


def output_of(*command):
    try:
        return subprocess.run(command, capture_output=True, text=True, timeout=30).stdout.strip()
    except (OSError, subprocess.TimeoutExpired):
        return ""


def header(command):
    with open("/proc/cpuinfo") as cpuinfo:
        model = next((line.split(":", 1)[1].strip() for line in cpuinfo
                      if line.startswith("model name")), "unknown")
    uname = os.uname()
    print(f"date:    {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}")
    print(f"machine: {os.cpu_count()} CPUs, {model}, {uname.sysname} {uname.release}, "
          f"{output_of('wine', '--version')}, 64-bit prefix")
    print(f"source:  {output_of('git', 'describe', '--always', '--dirty') or 'unknown'}")
    print(f"command: {command}")
    # Other work on the machine weighs on every figure: its load, before and after.
    print(f"load:    {load()} (1, 5, 15 min) before")
    print(flush=True)


def benchmark(build, rounds, command, driver, signals):
    prefix = os.environ["WINEPREFIX"]
    # Wine talks a lot while it makes a prefix: kept, and shown only if it fails.
    boot_log = f"{build}/bench-wineboot.log"
    with open(boot_log, "wb") as log:
        status = processes.run(["wineboot", "--init"], signals, stdin=subprocess.DEVNULL,
                               stdout=log, stderr=subprocess.STDOUT)
    if status != 0:
        with open(boot_log, errors="replace") as log:
            sys.stderr.write(log.read())
        return fail(f"wineboot --init failed with status {status}, making {prefix} (its output "
                    f"is above, and in {boot_log})")
    # So that the driver's session starts on the display below.
    processes.run(["wineserver", "-w"], signals)
    header(command)
    # Without a display, the driver runs on an X server of the benchmark's own.
    if not os.environ.get("DISPLAY"):
        display_folder = f"{build}/bench-display"
        try:
            os.environ["DISPLAY"] = xvfb_display.start(display_folder, signals, "1280x1024x24")
        except xvfb_display.Failed as failure:
            print(failure, file=sys.stderr)
            return fail(f"no X server started for the benchmark (its log: "
                        f"{display_folder}/xvfb.log)")
    if processes.run(["xdpyinfo"], signals, stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL) != 0:
        return fail(f"the X display {os.environ['DISPLAY']} does not answer")
    status = processes.run(["wine", driver[0], rounds, *map(windows_path, driver[1:])], signals)
    # Wine's session ends before the X server, which would have it complain.
    end_wine()
    if status != 0:
        return fail(f"the run ended with status {status} (what it said, if anything, is above)")
    print()
    print(f"load:    {load()} (1, 5, 15 min) after")
    return 0


def end_wine():
    for action in ("-k", "-w"):
        subprocess.run(["wineserver", action], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def main():
    if len(sys.argv) < 5:
        print(__doc__.split("Usage: ")[1], file=sys.stderr)
        sys.exit(2)
    build, rounds, command, *driver = sys.argv[1:]
    # The prefix's kind is the benchmark's, not whatever the caller's shell has.
    prefix = f"{build}/bench-prefix"
    os.environ.update(WINEPREFIX=prefix, WINEARCH="win64", WINEDEBUG="-all",
                      WINEDLLOVERRIDES="mscoree,mshtml=", QUOLBE_THROWAWAY_REGISTRY="1")
    shutil.rmtree(prefix, ignore_errors=True)
    signals = processes.Signals()
    status = 1
    try:
        status = benchmark(build, rounds, command, driver, signals)
    except processes.Stopped:
        pass
    finally:
        end_wine()
        wine_server_folder.remove_wine_server_folder(prefix)
        shutil.rmtree(prefix, ignore_errors=True)
        xvfb_display.end(f"{build}/bench-display")
    if signals.stopped:
        processes.end_by_signal(signals.first)
    sys.exit(status)


if __name__ == "__main__":
    main()
