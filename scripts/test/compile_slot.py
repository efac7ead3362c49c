#!/usr/bin/python3
"""Runs a compiler once one of the machine's compile slots is free, and
holds the slot while it runs: the compiler launcher of the test command's
builds (tier.py sets CMAKE_C_COMPILER_LAUNCHER and
CMAKE_CXX_COMPILER_LAUNCHER to this script for them).

Each tier builds with many jobs, and several checkouts' test commands may
run on one machine at once: four fresh ones started together asked for
about 200 compilers at the same moment, some 40 GB, and a machine of 24 GB
thrashed for half an hour. The slots bound the compilers of every build on
the machine together, one slot for each 512 MiB of its memory: a single
run never waits for one.

A slot is a lock (flock) on one of the files of a folder in /run/lock,
taken before the compiler starts and held by it, which inherits the locked
file: the kernel frees it when the compiler ends, however it ends, so no
slot is ever lost. Where no such folder can be made, the compiler runs at
once. Its test gives the slots a folder and a count of their own
(QUOLBE_COMPILE_SLOTS=FOLDER:COUNT), apart from the machine's.

Usage: compile_slot.py COMPILER [ARGUMENT...]
"""
import fcntl
import os
import random
import sys
import time

FOLDER = f"/run/lock/quolbe-compile-slots-{os.getuid()}"
MEMORY_PER_SLOT = 512 * 1024 * 1024


def slots():
    """The slots' folder and their count."""
    folder, _, count = os.environ.get("QUOLBE_COMPILE_SLOTS", "").rpartition(":")
    if folder and count.isdigit() and int(count) > 0:
        return folder, int(count)
    return FOLDER, memory_slots()


def memory_slots():
    with open("/proc/meminfo") as meminfo:
        for line in meminfo:
            if line.startswith("MemTotal:"):
                return max(2, int(line.split()[1]) * 1024 // MEMORY_PER_SLOT)
    return 2


def take_slot():
    """A descriptor of a slot's file, locked: a free one, or the first to
    be freed. While every slot is held, one waiter looks for a free one
    every 50 ms and the others wait their turn to look, on the queue's
    lock."""
    folder, count = slots()
    os.makedirs(folder, mode=0o700, exist_ok=True)
    slot = free_slot(folder, count)
    if slot is not None:
        return slot
    queue = os.open(os.path.join(folder, "queue"), os.O_RDWR | os.O_CREAT, 0o600)
    try:
        fcntl.flock(queue, fcntl.LOCK_EX)
        while slot is None:
            time.sleep(0.05)
            slot = free_slot(folder, count)
    finally:
        os.close(queue)
    return slot


def free_slot(folder, count):
    """A free slot's file, locked, or None."""
    for number in random.sample(range(count), count):
        fd = os.open(os.path.join(folder, str(number)), os.O_RDWR | os.O_CREAT, 0o600)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return fd
        except BlockingIOError:
            os.close(fd)
    return None


def main():
    if len(sys.argv) < 2:
        print(__doc__.split("Usage: ")[1], end="", file=sys.stderr)
        sys.exit(2)
    try:
        os.set_inheritable(take_slot(), True)
    except OSError:
        pass  # no slots here: the compiler runs unbounded, as without this launcher
    os.execvp(sys.argv[1], sys.argv[1:])


if __name__ == "__main__":
    main()
