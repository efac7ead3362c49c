#!/usr/bin/env python3
"""No shell script under the given paths traps a signal: what starts
long-lived processes, stops on signals or waits with a deadline is Python
(scripts/processes.py), and bash is left the short steps that trap nothing.
bash 5.2 loses a trap that comes while it parses a $(...), and counts
waits in turns of a loop; Python has neither fault. A script traps a
signal when it sets a trap for anything but EXIT, ERR, DEBUG and RETURN
(an action, or '' to ignore it; `trap - SIGNAL` only puts the default
back). A folder's scripts are its *.sh files, but for those under a folder
named fixtures (samples that checks must refuse).

Usage: no_traps_test.py ROOT [PATH...]   (PATH: a script or a folder, from
       ROOT; the whole of ROOT by default)
"""
import os
import re
import shlex
import sys

NOT_SIGNALS = {"EXIT", "ERR", "DEBUG", "RETURN", "0"}
# A trap where a command begins.
COMMAND = re.compile(r"(?:^|[;&|{(]|\bthen\b|\bdo\b|\belse\b)\s*(trap)(?=\s|;|$)(.*)$")


def scripts_under(root, path):
    full = os.path.join(root, path)
    if os.path.isfile(full):
        return [full]
    found = []
    for folder, subfolders, files in os.walk(full):
        subfolders[:] = sorted(s for s in subfolders if s not in (".git", "build", "fixtures"))
        found += [os.path.join(folder, name) for name in sorted(files) if name.endswith(".sh")]
    return found


def trap_words(rest, following):
    """The words of a trap command that begins with REST, its line's end,
    and goes on over FOLLOWING lines while a quote is open."""
    text = rest
    for line in [""] + following:
        if line:
            text += "\n" + line
        try:
            lexer = shlex.shlex(text, posix=True, punctuation_chars=";&|()")
            lexer.whitespace_split = True
            lexer.commenters = "#"
            words = []
            for word in lexer:
                if word and set(word) <= set(";&|()"):
                    break
                words.append(word)
            return words
        except ValueError:
            continue
    return []


def traps(text):
    """(line number, what) of each place where TEXT traps a signal."""
    found = []
    lines = text.split("\n")
    for number, line in enumerate(lines, 1):
        if line.lstrip().startswith("#"):
            continue
        match = COMMAND.search(line)
        if not match:
            continue
        words = trap_words(match.group(2), lines[number:number + 20])
        if words[:1] == ["--"]:
            words = words[1:]
        if not words or words[0].startswith("-") and words[0] != "-":
            continue  # trap -p, trap -l: it lists
        action, conditions = words[0], words[1:]
        signals = [c for c in conditions if c.upper().removeprefix("SIG") not in NOT_SIGNALS]
        if action != "-" and signals:
            found.append((number, f"traps {' '.join(signals)}"))
    return found


def main():
    if len(sys.argv) < 2:
        print("usage: no_traps_test.py ROOT [PATH...]", file=sys.stderr)
        sys.exit(2)
    root, paths = sys.argv[1], sys.argv[2:] or ["."]
    failed = False
    for path in paths:
        scripts = scripts_under(root, path)
        if not scripts and not os.path.isdir(os.path.join(root, path)):
            print(f"FAILED: {path}: no such script or folder")
            failed = True
        for script in scripts:
            with open(script, encoding="utf-8") as source:
                found = traps(source.read())
            relative = os.path.relpath(script, root)
            for number, what in found:
                print(f"FAILED: {relative}:{number} {what}: a script that traps signals is "
                      "Python, on scripts/processes.py")
            if not found:
                print(f"ok: {relative} traps no signal")
            failed |= bool(found)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
