#!/usr/bin/python3
"""A check of the Wine harness seen to fail: the check runs on a copy of the
harness's Python (scripts/ and tests/wine/) with one fault planted, and this
passes only when the check then fails, with the line it gives for that
fault. So every run of the test command shows that the check can fail.

Usage: planted_fault.py SOURCE_DIR SCRATCH FILE OLD NEW EXPECTED -- COMMAND...
  FILE      the file of the copy, relative to SOURCE_DIR, where OLD, which
            must be there exactly once, is replaced by NEW
  EXPECTED  a text that the check's output must hold
  COMMAND   the check; {source} in it stands for the copy
"""
import os
import shutil
import subprocess
import sys


def copy_python(source, copy):
    for folder in ("scripts", "tests/wine"):
        for root, _, files in os.walk(os.path.join(source, folder)):
            for name in files:
                if name.endswith(".py"):
                    relative = os.path.relpath(os.path.join(root, name), source)
                    os.makedirs(os.path.dirname(os.path.join(copy, relative)), exist_ok=True)
                    shutil.copy2(os.path.join(source, relative), os.path.join(copy, relative))


def main():
    if len(sys.argv) < 9 or sys.argv[7] != "--":
        print(__doc__.split("Usage: ")[1], file=sys.stderr)
        sys.exit(2)
    source, scratch, file, old, new, expected = sys.argv[1:7]
    command = sys.argv[8:]
    copy = os.path.join(scratch, "source")
    shutil.rmtree(scratch, ignore_errors=True)
    copy_python(source, copy)
    with open(os.path.join(copy, file)) as planted:
        text = planted.read()
    if text.count(old) != 1:
        print(f"planted_fault.py: {file} holds {text.count(old)} copies of {old!r}, not one: "
              "the fault cannot be planted")
        sys.exit(1)
    with open(os.path.join(copy, file), "w") as planted:
        planted.write(text.replace(old, new))
    print(f"planted_fault.py: in {file}: {old!r} made {new!r}", flush=True)
    done = subprocess.run([word.replace("{source}", copy) for word in command],
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, errors="replace")
    print(done.stdout, end="")
    if done.returncode == 0:
        print(f"planted_fault.py: the check passed with the fault planted; it had to fail with "
              f"{expected!r}")
        sys.exit(1)
    if expected not in done.stdout:
        print(f"planted_fault.py: the check failed (exit code {done.returncode}), but not with "
              f"{expected!r}")
        sys.exit(1)
    print(f"planted_fault.py: the check failed, as it must with the fault: {expected!r}")
    shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
