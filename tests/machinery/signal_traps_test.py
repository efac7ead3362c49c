#!/usr/bin/env python3
"""What scripts/processes.sh gives a script that traps signals to capture
with: capture, capture_lines and start_time under a hail of trapped
signals: a set -e script that loops over them while SIGTERM comes every
millisecond must run every trap and carry on. The same loop written with
$(...) and <(...) is run first, to see that the hail is strong enough to
show bash 5.2's fault (a trap that comes while bash parses a $(...) fails:
"trap: ... unexpected EOF", and set -e ends the script with status 2);
where this bash has not the fault, that is said and the safe forms are
still checked.

Usage: signal_traps_test.py SOURCE_DIR SCRATCH
"""
import os
import shlex
import shutil
import signal
import subprocess
import sys
import time

SIGNALS = 3000
VICTIM = """set -euo pipefail
source {processes}
traps=0
trap 'traps=$((traps + 1))' TERM
: >{ready}
while [ ! -e {done} ]; do
{body}
done
echo "traps: $traps"
"""
SAFE = """    capture stat cat /proc/self/stat
    capture_lines words printf '%s\\n' a b
    start_time $$ started"""
UNSAFE = """    stat=$(cat /proc/self/stat)
    mapfile -t words < <(printf '%s\\n' a b)"""


def hail(scratch, name, body, processes):
    """Runs the loop with BODY under SIGNALS SIGTERMs: (status, stderr,
    stdout, signals sent)."""
    folder = os.path.join(scratch, name)
    os.makedirs(folder)
    ready, done = os.path.join(folder, "ready"), os.path.join(folder, "done")
    script = os.path.join(folder, "victim.sh")
    with open(script, "w", encoding="utf-8") as out:
        out.write(VICTIM.format(processes=shlex.quote(processes), ready=shlex.quote(ready),
                                done=shlex.quote(done), body=body))
    victim = subprocess.Popen(["bash", script], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True)
    try:
        deadline = time.monotonic() + 10
        while not os.path.exists(ready) and victim.poll() is None and time.monotonic() < deadline:
            time.sleep(0.01)
        sent = 0
        while sent < SIGNALS and victim.poll() is None:
            victim.send_signal(signal.SIGTERM)
            sent += 1
            time.sleep(0.001)
        open(done, "w", encoding="utf-8").close()
        stdout, stderr = victim.communicate(timeout=20)
        return victim.returncode, stderr, stdout, sent
    finally:
        if victim.poll() is None:
            victim.kill()
            victim.wait()


def main():
    if len(sys.argv) != 3:
        print("usage: signal_traps_test.py SOURCE_DIR SCRATCH", file=sys.stderr)
        sys.exit(2)
    processes = os.path.join(os.path.abspath(sys.argv[1]), "scripts", "processes.sh")
    scratch = sys.argv[2]
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    failed = False

    status, stderr, _, sent = hail(scratch, "unsafe", UNSAFE, processes)
    if status == 2 and "unexpected EOF" in stderr:
        print(f"ok: with $(...) and <(...), the loop ended with status 2 after {sent} signals: "
              f"{stderr.strip().splitlines()[-1]}")
    else:
        print(f"note: with $(...) and <(...), {sent} signals did not show the fault here "
              f"(status {status}): this bash may not have it")

    status, stderr, stdout, sent = hail(scratch, "safe", SAFE, processes)
    traps = stdout.strip().removeprefix("traps: ")
    if status == 0 and not stderr and traps.isdigit() and int(traps) > 0:
        print(f"ok: with capture, capture_lines and start_time, the loop ran on through "
              f"{sent} signals and ran {traps} traps")
    else:
        print(f"FAILED: with capture, capture_lines and start_time, the loop ended with status "
              f"{status} after {sent} signals; it printed {stdout.strip()!r}, and on stderr "
              f"{stderr.strip()!r}")
        failed = True

    shutil.rmtree(scratch, ignore_errors=True)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
