#!/usr/bin/python3
"""The scripts of a tree, each through Debian's own checker: every shell
script (a *.sh file, or a file whose first line runs bash or sh) through
shellcheck, following the files it sources; every Python file through
pyflakes. A finding fails the check, with its file:line and its code. The
folders build/ and .git/ are not looked at, nor folders named fixtures:
samples that a check must refuse.

Usage: lint.py shell|python ROOT
"""
import os
import subprocess
import sys

CHECKERS = {
    "shell": ["shellcheck", "--external-sources", "--format=gcc"],
    "python": ["/usr/bin/python3", "-B", "-m", "pyflakes"],
}


def is_shell_script(path):
    if path.endswith(".sh"):
        return True
    try:
        with open(path, "rb") as script:
            first = script.readline(200)
    except OSError:
        return False
    return first.startswith(b"#!") and first.split(b"/")[-1].split()[:1] in ([b"bash"], [b"sh"])


def scripts(root, kind):
    found = []
    for folder, subfolders, files in os.walk(root):
        subfolders[:] = sorted(s for s in subfolders if s not in (".git", "build", "fixtures"))
        for name in sorted(files):
            path = os.path.relpath(os.path.join(folder, name), root)
            if (kind == "python" and name.endswith(".py")) or \
                    (kind == "shell" and is_shell_script(os.path.join(folder, name))):
                found.append(path)
    return found


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in CHECKERS:
        print(__doc__.split("Usage: ")[1], end="", file=sys.stderr)
        sys.exit(2)
    kind, root = sys.argv[1:]
    found = scripts(root, kind)
    if not found:
        print(f"lint.py: FAILED: no {kind} script under {root}")
        sys.exit(1)
    # One run for all of them: shellcheck reads what each sources once.
    result = subprocess.run(CHECKERS[kind] + found, cwd=root)
    if result.returncode != 0:
        print(f"lint.py: FAILED: the findings above, in {len(found)} {kind} scripts")
        sys.exit(1)
    print(f"lint.py: {len(found)} {kind} scripts, no finding")


if __name__ == "__main__":
    main()
