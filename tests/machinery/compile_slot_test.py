#!/usr/bin/env python3
"""scripts/test/compile_slot.py, the builds' compiler launcher, with slots of
its own (a folder in SCRATCH, two of them): of eight compilers started at
once no more than two run at a time, and every one runs; a compiler killed
outright frees its slot for the next; the launcher passes on the compiler's
exit status and its arguments as they are.

Each stand-in compiler notes in SCRATCH when it starts and ends.

Usage: compile_slot_test.py SOURCE_DIR SCRATCH
"""
import os
import shutil
import subprocess
import sys
import time

SLOTS = 2
COMPILERS = 8
# A stand-in compiler: notes its start and end with the clock's time, and
# holds its slot for HOLD seconds.
STAND_IN = """import os, sys, time
note = os.path.join(sys.argv[1], f"{os.getpid()}")
with open(note, "w") as out:
    out.write(f"{time.monotonic()}\\n")
time.sleep(float(sys.argv[2]))
with open(note, "a") as out:
    out.write(f"{time.monotonic()}\\n")
sys.exit(int(sys.argv[3]))
"""
failed = False


def check(good, what):
    global failed
    print(f"{'ok' if good else 'FAILED'}: {what}", flush=True)
    failed |= not good


def most_at_once(notes):
    """The most stand-ins that ran at one moment, from their notes."""
    events = []
    for name in os.listdir(notes):
        with open(os.path.join(notes, name)) as note:
            times = [float(line) for line in note.read().split()]
        if len(times) == 2:
            events += [(times[0], 1), (times[1], -1)]
    running = most = 0
    for _, step in sorted(events):
        running += step
        most = max(most, running)
    return most, len(events) // 2


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: compile_slot_test.py SOURCE_DIR SCRATCH")
    source, scratch = sys.argv[1:]
    shutil.rmtree(scratch, ignore_errors=True)
    notes = os.path.join(scratch, "notes")
    os.makedirs(notes)
    stand_in = os.path.join(scratch, "compiler.py")
    with open(stand_in, "w") as out:
        out.write(STAND_IN)
    launcher = os.path.join(source, "scripts", "test", "compile_slot.py")
    environment = dict(os.environ, QUOLBE_COMPILE_SLOTS=f"{scratch}/slots:{SLOTS}")

    def compiler(hold, status=0):
        return subprocess.Popen([launcher, sys.executable, stand_in, notes, str(hold), str(status)],
                                env=environment)

    started = [compiler(0.4) for _ in range(COMPILERS)]
    statuses = [process.wait(60) for process in started]
    most, ended = most_at_once(notes)
    check(ended == COMPILERS and statuses == [0] * COMPILERS,
          f"every one of {COMPILERS} compilers ran and ended: {ended}, statuses {statuses}")
    check(most <= SLOTS, f"no more than {SLOTS} ran at once, as many as the slots: {most}")
    check(most == SLOTS, f"the slots were used: {most} at once")

    shutil.rmtree(notes)
    os.makedirs(notes)
    holders = [compiler(60) for _ in range(SLOTS)]
    time.sleep(1)
    waiting = compiler(0, 5)
    time.sleep(1)
    check(waiting.poll() is None, "a compiler waits while every slot is held")
    holders[0].kill()
    try:
        status = waiting.wait(20)
    except subprocess.TimeoutExpired:
        status = None
    check(status == 5, f"a compiler killed outright frees its slot for the next, which passes on "
                       f"its exit status: {status}")
    for holder in holders:
        holder.kill()
        holder.wait()
    waiting.kill()
    waiting.wait()
    if not failed:
        shutil.rmtree(scratch)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
