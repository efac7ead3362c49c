#!/usr/bin/env python3
"""The last step of the stop check, in a mount namespace of its own (run.py
starts it through unshare): after every stopped run, a whole run of
scripts/test.sh in the same copy passes, with no cleaning in between, and
leaves nothing behind: no process, no Wine prefix, nothing in /tmp or
/dev/shm. Not on a terminal, test.sh says in a plain line each test that
ends, up to each tier's last.

Usage: passes.py COPY FOLDER
"""
import glob
import os
import re
import subprocess
import sys
import time

import common

GRACE = 10  # seconds for what is left to end after the run has
TIERS = ("native", "native-asan", "fuzz", "tidy", "win32")


def main():
    if len(sys.argv) != 3:
        print("usage: passes.py COPY FOLDER", file=sys.stderr)
        sys.exit(2)
    copy, folder = sys.argv[1:3]
    report = common.Report()
    tag = f"passes-{os.getpid()}"
    win32 = f"{copy}/build/win32"
    run = None

    def stop_run():
        if run is not None and run.poll() is None:
            run.terminate()
            try:
                run.wait(30)
            except subprocess.TimeoutExpired:
                pass

    waits = common.Waits(stop_run)
    common.own_tmp()
    started = time.monotonic()
    with open(f"{folder}/console", "wb") as console:
        run = common.processes.start(["bash", "scripts/test.sh"], cwd=copy, stdout=console,
                                     stderr=subprocess.STDOUT,
                                     env=dict(os.environ, **{common.TAG: tag}))
    status = waits.process(run)
    console = open(f"{folder}/console", encoding="utf-8", errors="replace").read()
    lines = console.rstrip("\n").split("\n")
    if status == 0 and re.fullmatch(r"total: \d+ passed, 0 failed", lines[-1]):
        report.ok(f"passes: the next run passed in {common.since(started)} s: {lines[-1]}")
    else:
        summary = console[console.find("test.sh: summary"):].rstrip("\n").split("\n")
        report.fail(f"passes: the next run ended with status {status} after "
                    f"{common.since(started)} s; its summary:", summary)
    for tier in TIERS:
        ends = re.findall(rf"^test\.sh: {re.escape(tier)} (\d+)/(\d+) .*$", console, re.M)
        last = re.findall(rf"^test\.sh: {re.escape(tier)} \d+/\d+ .*$", console, re.M)
        if ends and ends[-1][0] == ends[-1][1]:
            report.ok(f"passes: its last line for {tier}: {last[-1]}")
        else:
            report.fail(f"passes: no line for the last test of {tier}; the last was: "
                        f"{last[-1] if last else 'none'}")
    if waits.until(GRACE, lambda: not common.run_processes(tag)):
        report.ok("passes: nothing of the run left once it had ended")
    else:
        report.fail("passes: left running after the run:", common.describe(tag))
    left = sorted(glob.glob(f"{glob.escape(win32)}/wineprefix*"))
    if left:
        report.fail(f"passes: left: {' '.join(left)}")
    else:
        report.ok("passes: no Wine prefix, session or logs left")
    common.check_tmp_left(report, "passes")
    sys.exit(1 if report.failed else 0)


if __name__ == "__main__":
    main()
