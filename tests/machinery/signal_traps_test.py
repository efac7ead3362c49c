#!/usr/bin/env python3
"""What scripts/processes.sh gives a script that traps signals.

Captures: capture, capture_lines and start_time under a hail of trapped
signals: a set -e script that loops over them while SIGTERM comes every
millisecond must run every trap and carry on. The same loop written with
$(...) and <(...) is run first, to see that the hail is strong enough to
show bash 5.2's fault (a trap that comes while bash parses a $(...) fails:
"trap: ... unexpected EOF", and set -e ends the script with status 2);
where this bash has not the fault, that is said and the safe forms are
still checked.

Waits: wait_child returns its child's status, ended or killed, and a
SIGINT or SIGTERM to the script's group, which its background child
ignores or outlives, stops the script at once, leaving nothing.

Usage: signal_traps_test.py SOURCE_DIR SCRATCH
"""
import os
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
        out.write(VICTIM.format(processes=processes, ready=ready, done=done, body=body))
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


WAITER = """set -euo pipefail
source {processes}
status=0
( exit 3 ) &
wait_child $! || status=$?
sh -c 'kill -TERM $$' &
wait_child $! || status="$status $?"
echo "statuses: $status"
stop() {{ echo "stopped by SIG$1"; kill "$child" 2>/dev/null || true; exit 99; }}
trap 'stop INT' INT
trap 'stop TERM' TERM
sleep 30 &
child=$!
: >{ready}
wait_child "$child"
echo "not stopped"
"""


def stop_waiter(scratch, name, processes, sig):
    """A script in wait_child for a sleep of 30 s, and SIG to its process
    group: (status, output, seconds to end, processes left)."""
    folder = os.path.join(scratch, name)
    os.makedirs(folder)
    ready = os.path.join(folder, "ready")
    script = os.path.join(folder, "waiter.sh")
    with open(script, "w", encoding="utf-8") as out:
        out.write(WAITER.format(processes=processes, ready=ready))
    waiter = subprocess.Popen(["bash", script], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              text=True, start_new_session=True)
    try:
        deadline = time.monotonic() + 10
        while not os.path.exists(ready) and waiter.poll() is None and time.monotonic() < deadline:
            time.sleep(0.01)
        time.sleep(0.3)
        started = time.monotonic()
        os.killpg(waiter.pid, sig)
        output, _ = waiter.communicate(timeout=40)
        took = time.monotonic() - started
        time.sleep(0.2)
        # A zombie that init has not reaped yet runs nothing.
        listing = subprocess.run(["ps", "-o", "pid=,stat=,args=", "-g", str(waiter.pid)],
                                 capture_output=True, text=True, check=False).stdout
        left = "; ".join(line.strip() for line in listing.splitlines()
                         if not line.split()[1].startswith("Z"))
        return waiter.returncode, output, took, left
    finally:
        if waiter.poll() is None:
            os.killpg(waiter.pid, signal.SIGKILL)
            waiter.wait()
        subprocess.run(["pkill", "-KILL", "-g", str(waiter.pid)], check=False)


def main():
    if len(sys.argv) != 3:
        print("usage: capture_signals_test.py SOURCE_DIR SCRATCH", file=sys.stderr)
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

    for sig in (signal.SIGINT, signal.SIGTERM):
        status, output, took, left = stop_waiter(scratch, f"wait-{sig.name}", processes, sig)
        expected = f"statuses: 3 143\nstopped by {sig.name}"
        if status == 99 and output.strip() == expected and took < 2 and not left:
            print(f"ok: wait_child gives its child's status (3, 143), and {sig.name} to the "
                  f"group stops the script in {took:.1f} s, leaving nothing")
        else:
            print(f"FAILED: wait_child, then {sig.name} to the group: status {status} after "
                  f"{took:.1f} s, output {output.strip()!r}, not {expected!r}; left: {left!r}")
            failed = True
    shutil.rmtree(scratch, ignore_errors=True)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
