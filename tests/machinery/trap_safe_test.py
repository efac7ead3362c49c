#!/usr/bin/env python3
"""No script that traps a signal captures output with $(...), <(...) or
>(...), nor does any file that it sources: bash 5.2 parses the text of those
as it runs them, and a trap that comes meanwhile fails with a syntax error,
the signal lost and the script ended by set -e with status 2, its stop
undone (scripts/processes.sh's capture is the safe form). The lines of a
script that come before its first trap, at its top level and outside any
function, are let be: no trap of the script can come while they run.

A script traps a signal when it sets a trap with an action for anything but
EXIT, ERR, DEBUG and RETURN, or calls exit_on_signals or stop_on_signals.
A file is sourced when a `source` or `.` line names it (by the end of its
path: beside the sourcing script, from the checkout's root, or the one
script whose path ends so). Scripts under a folder named fixtures are
samples that checks must refuse, not the checkout's own, and are let be.

Usage: trap_safe_test.py SOURCE_DIR   (a checkout, or one fixture's folder)
"""
import os
import re
import sys

NOT_SIGNALS = {"EXIT", "ERR", "DEBUG", "RETURN"}
TRAP = re.compile(r"^[ \t]*trap[ \t]+", re.M)
STOP_CALL = re.compile(r"^\s*(exit_on_signals|stop_on_signals)\b(?!\s*\(\))")
SOURCE = re.compile(r"""^\s*(?:source|\.)\s+(.+?)\s*(?:#.*)?$""")
FUNCTION = re.compile(r"^\s*(?:function\s+[\w:-]+\s*(?:\(\s*\))?|[A-Za-z_][\w:-]*\s*\(\s*\))\s*\{")
HEREDOC = re.compile(r"""<<-?\s*(['"]?)([A-Za-z_][A-Za-z0-9_]*)\1""")


def first_signal_trap(text):
    """The line of the first trap with an action for a signal, or None."""
    lines = []
    for match in TRAP.finditer(text):
        rest = text[match.end():]
        if rest[:1] in "'\"":
            close = rest.find(rest[0], 1)
            while rest[0] == '"' and close > 0 and rest[close - 1] == "\\":
                close = rest.find('"', close + 1)
            action, rest = rest[:close + 1], rest[close + 1:]
        else:
            action, _, rest = rest.partition(" ")
        signals = re.split(r"[;#\n]", rest, maxsplit=1)[0].split()
        if action in ("''", '""', "-") or not signals:
            continue
        if any(word.strip("\"'") not in NOT_SIGNALS for word in signals):
            lines.append(text.count("\n", 0, match.start()) + 1)
    for number, line in enumerate(text.split("\n"), 1):
        if STOP_CALL.match(line):
            lines.append(number)
    return min(lines) if lines else None


def runs_now(line):
    """A line of the top level that runs where it stands: not indented, and
    no function's definition, whose body runs when it is called."""
    return not line[:1].isspace() and not FUNCTION.match(line)


def resolve(expression, sourcing, root, scripts):
    """The script that a source line's path names: its literal end, after the
    last variable or command substitution, found beside the sourcing
    script, from the checkout's root, or as the end of one script's path."""
    literal = re.split(r"\$\{?\w+\}?/|\)/", expression.strip("\"'"))[-1].strip("\"'")
    for base in (os.path.dirname(sourcing), root):
        path = os.path.normpath(os.path.join(base, literal))
        if path in scripts:
            return path
    matches = [path for path in scripts if path.endswith("/" + literal)]
    return matches[0] if len(matches) == 1 else None


def captures(text):
    """(line number, construct) of each $(...), <(...) and >(...) that bash
    would run: not in single quotes (plain, or bash's $'...'), comments or
    quoted here-documents."""
    found = []
    lines = text.split("\n")
    quote = None      # the quote that is open: ', $' or "
    heredocs = []     # (delimiter, quoted) of here-documents still to come
    index = 0
    while index < len(lines):
        line = lines[index]
        number = index + 1
        index += 1
        position = 0
        while position < len(line):
            char = line[position]
            rest = line[position:]
            if quote == "'":
                if char == "'":
                    quote = None
                position += 1
                continue
            if quote == "$'":
                # bash's $'...': a backslash escapes the next character, a
                # quote among them, and nothing inside runs.
                if char == "\\":
                    position += 2
                    continue
                if char == "'":
                    quote = None
                position += 1
                continue
            if char == "\\":
                position += 2
                continue
            if quote is None and rest.startswith("$'"):
                quote = "$'"
                position += 2
                continue
            if quote == '"':
                if char == '"':
                    quote = None
            elif char in "'\"":
                quote = char
            elif char == "#" and (position == 0 or line[position - 1] in " \t;|&("):
                break
            elif rest.startswith("<<") and not rest.startswith("<<<"):
                heredoc = HEREDOC.match(rest)
                if heredoc:
                    heredocs.append((heredoc.group(2), bool(heredoc.group(1))))
                    position += heredoc.end()
                    continue
            if rest.startswith("$(") and not rest.startswith("$(("):
                found.append((number, "$("))
            elif quote is None and (rest.startswith("<(") or rest.startswith(">(")):
                found.append((number, rest[:2]))
            position += 1
        for delimiter, quoted in heredocs:
            while index < len(lines) and lines[index].strip() != delimiter:
                if not quoted and "$(" in lines[index].replace("$((", ""):
                    found.append((index + 1, "$("))
                index += 1
            index += 1
        heredocs = []
    return found


def main():
    if len(sys.argv) != 2:
        print("usage: trap_safe_test.py SOURCE_DIR", file=sys.stderr)
        sys.exit(2)
    root = sys.argv[1]
    scripts = {}
    for folder, subfolders, files in os.walk(root):
        subfolders[:] = [s for s in subfolders if s not in (".git", "build", "fixtures")]
        for name in files:
            if name.endswith(".sh"):
                path = os.path.normpath(os.path.join(folder, name))
                with open(path, encoding="utf-8") as script:
                    scripts[path] = script.read()

    # What each script sources, by line; the scripts whose run traps a
    # signal: by a trap of their own or of a file that they source.
    sources = {}
    failed = False
    for path, text in scripts.items():
        sources[path] = []
        for number, line in enumerate(text.split("\n"), 1):
            match = SOURCE.match(line)
            if not match:
                continue
            name = resolve(match.group(1), path, root, scripts)
            if name is None:
                print(f"FAILED: {os.path.relpath(path, root)}:{number} sources {match.group(1)}, "
                      "which names no one script of the checkout")
                failed = True
                continue
            candidates = [name]
            sources[path].append((number, candidates[0]))
    own_trap = {path: first_signal_trap(text) for path, text in scripts.items()}

    def closure(path, seen):
        if path not in seen:
            seen.add(path)
            for _, sourced in sources[path]:
                closure(sourced, seen)
        return seen

    def traps(path):
        return any(own_trap[member] for member in closure(path, set()))

    # A line of a script's top level runs before any of its traps can come
    # when it comes before its own first trap and no later than its first
    # source of a file that traps.
    checked = {}
    for path in scripts:
        if not traps(path):
            continue
        for member in closure(path, set()):
            limit = own_trap[member] - 1 if own_trap[member] else 0
            trapping_sources = [number for number, sourced in sources[member] if traps(sourced)]
            if trapping_sources:
                limit = min(limit, trapping_sources[0]) if own_trap[member] else trapping_sources[0]
            checked[member] = limit

    for path in sorted(checked):
        relative = os.path.relpath(path, root)
        lines = scripts[path].split("\n")
        bad = [(number, construct) for number, construct in captures(scripts[path])
               if not (number <= checked[path] and runs_now(lines[number - 1]))]
        for number, construct in bad:
            print(f"FAILED: {relative}:{number}: {construct}...) in a script that traps signals: "
                  f"use capture (scripts/processes.sh): {lines[number - 1].strip()}")
        failed = failed or bool(bad)
        if not bad:
            print(f"ok: {relative}")
    if not checked:
        print("FAILED: no script of the checkout traps a signal: the search is wrong")
        failed = True
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
