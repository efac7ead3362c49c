#!/usr/bin/python3
"""Checks the stack protector and _FORTIFY_SOURCE function by function, in
the very objects that a program is linked from.

  check_function_protections.py --objdump OBJDUMP --commands JSON
      --exempt LIST --root DIR --work DIR --name NAME OBJECTS

OBJECTS lists the objects, one a line; JSON is the build's compilation
database, which says how each was compiled. Which functions hold a stack
buffer, and which copy into a buffer of known size, is decided apart from
those objects: by GCC itself, compiling the same source with the same
options once more into WORK, with the protections put back whatever took
them away. The source is preprocessed with -fstack-protector-strong and
_FORTIFY_SOURCE=2 as the last options and the build type's optimisation
(the first -O of the command) after any other; with mingw-w64's _mingw.h
included first, which fixes the fortify level before the source could
#undef _FORTIFY_SOURCE; and with every "#pragma GCC optimize" and every
no_stack_protector and optimize attribute taken out. Then:

  - a function whose GCC compile checks a canary (calls __stack_chk_fail)
    must check one in the object, unless LIST exempts it, with its reason;
  - a function whose GCC compile calls checked copies (__memcpy_chk and
    the like) must call as many of each in the object.

LIST holds "SOURCE | FUNCTION | why", SOURCE relative to DIR, FUNCTION as
objdump -C names it; an entry that exempts nothing is refused too.

A usage error exits 2; a protection missing, or an object that cannot be
checked, exits 1.
"""

import argparse
import collections
import concurrent.futures
import json
import os
import re
import shlex
import shutil
import subprocess
import sys

NAME = "check_function_protections.py"

# As objdump -C names them: with the leading underscore of i686 symbols
# taken off.
CANARY_FAIL = "__stack_chk_fail"
CHECKED_COPY = re.compile(r"^__(?!stack_chk)\w+_chk$")
FUNCTION = re.compile(r"^[0-9a-f]+ <(.+)>:$")
CALL = re.compile(r"^\s+[0-9a-f]+: DISP32\s+(\S+)$")

# What takes a protection away in a source, and what it is replaced with.
OPTIMIZE_PRAGMA = re.compile(r"^\s*#\s*pragma\s+GCC\s+optimize\b.*$", re.MULTILINE)
OPTIMIZE_ATTRIBUTE = re.compile(
    r"\b(?:__)?optimize(?:__)?\s*\((?:\s*(?:\"(?:[^\"\\]|\\.)*\"|-?\d+)\s*,?)+\s*\)")
NO_STACK_PROTECTOR = re.compile(r"\b(?:__no_stack_protector__|no_stack_protector)\b")

# Options that name the build's own outputs, with the argument each takes.
OUTPUT_OPTIONS = {"-o": 1, "-MT": 1, "-MF": 1, "-MQ": 1, "-MD": 0, "-MMD": 0, "-c": 0}


def fail(message):
    sys.stdout.flush()
    print(f"{NAME}: {message}", file=sys.stderr)
    sys.exit(1)


def run(command, folder=None):
    done = subprocess.run(command, capture_output=True, text=True, check=False, cwd=folder)
    if done.returncode != 0:
        fail(f"{shlex.join(command)} failed:\n{done.stderr.strip()}")
    return done.stdout


# ---- GCC's own compile ------------------------------------------------------

def compile_options(entry):
    """The compiler and its options, less the source, the outputs and
    what turns warnings into errors."""
    words = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    source = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    options, skip = [], 0
    for word in words[1:]:
        if skip:
            skip -= 1
        elif word in OUTPUT_OPTIONS:
            skip = OUTPUT_OPTIONS[word]
        elif os.path.normpath(os.path.join(entry["directory"], word)) == source:
            pass
        elif not word.startswith("-Werror"):
            options.append(word)
    return words[0], options, source


def output_of(entry):
    """The object an entry of the compilation database compiles."""
    words = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    output = words[words.index("-o") + 1] if "-o" in words else ""
    return os.path.normpath(os.path.join(entry["directory"], output))


def protections_put_back(options):
    level = next((option for option in options if option.startswith("-O")), None)
    return ([level] if level else []) + [
        "-fstack-protector-strong", "-U_FORTIFY_SOURCE", "-D_FORTIFY_SOURCE=2", "-w"]


def without_opt_outs(text):
    text = OPTIMIZE_PRAGMA.sub("", text)
    text = OPTIMIZE_ATTRIBUTE.sub("unused", text)
    return NO_STACK_PROTECTOR.sub("unused", text)


def gcc_compile(entry, work, index):
    """GCC's own object of the entry's source, every protection on."""
    compiler, options, source = compile_options(entry)
    forced = protections_put_back(options)
    stem = os.path.join(work, f"{index}_{os.path.basename(source)}")
    folder = entry["directory"]
    preprocessed = run([compiler, *options, *forced, "-include", "_mingw.h", "-E", source], folder)
    with open(stem + ".ii", "w", encoding="utf-8") as file:
        file.write(without_opt_outs(preprocessed))
    run([compiler, *options, *forced, "-c", stem + ".ii", "-o", stem + ".obj"], folder)
    return stem + ".obj"


# ---- Reading objects ----------------------------------------------------------

def functions_of(objdump, obj):
    """{function: Counter of the functions it calls}, from objdump's listing
    with relocations: each call is a DISP32 relocation."""
    functions = {}
    current = None
    for line in run([objdump, "-dr", "-C", obj]).splitlines():
        named = FUNCTION.match(line)
        if named:
            current = functions.setdefault(named[1], collections.Counter())
            continue
        called = CALL.match(line)
        if called and current is not None:
            # A function of the same object is called through its section.
            current[called[1].removeprefix(".text$")] += 1
    return functions


def checked_copies(calls):
    return collections.Counter({name[2:]: count for name, count in calls.items()
                                if CHECKED_COPY.match(name)})


# ---- The check ------------------------------------------------------------

def read_exemptions(path):
    exemptions = {}
    with open(path, encoding="utf-8") as file:
        for line in file:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            parts = [part.strip() for part in line.split("|")]
            if len(parts) != 3 or not all(parts):
                fail(f"{path}: not 'SOURCE | FUNCTION | why': {line}")
            exemptions[(parts[0], parts[1])] = parts[2]
    return exemptions


def judge(source, shipped, reference, exemptions, used):
    """The faults of one object, and what was checked."""
    faults, canaries, copies = [], [], []
    for function, expected in reference.items():
        found = shipped.get(function)
        if expected[CANARY_FAIL]:
            if (source, function) in exemptions:
                used.add((source, function))
            elif found is None:
                faults.append(("stack buffer checks",
                               f"{source}: {function} holds a stack buffer in GCC's own "
                               "compile, and is not in the object"))
            elif not found[CANARY_FAIL]:
                faults.append(("stack buffer checks",
                               f"{source}: {function} holds a stack buffer and checks no "
                               "canary"))
            else:
                canaries.append(function)
        wanted = checked_copies(expected)
        if wanted:
            have = checked_copies(found or {})
            short = {name: count for name, count in wanted.items() if have[name] < count}
            if short:
                names = ", ".join(f"{name} {have[name]} of {count}"
                                  for name, count in sorted(short.items()))
                faults.append(("checked copies",
                               f"{source}: {function} copies into a buffer of known size "
                               f"unchecked ({names})"))
            else:
                copies.append(f"{function} ({', '.join(sorted(wanted))})")
    return faults, canaries, copies


def main():
    parser = argparse.ArgumentParser(prog=NAME, description=__doc__.split("\n\n")[0])
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--commands", required=True, help="compile_commands.json")
    parser.add_argument("--exempt", required=True, help="the functions left unchecked, why")
    parser.add_argument("--root", required=True, help="the sources' root")
    parser.add_argument("--work", required=True, help="a folder of this check's own")
    parser.add_argument("--name", required=True, help="the program, for the last line")
    parser.add_argument("objects", help="the objects to check, one a line")
    arguments = parser.parse_args()

    with open(arguments.commands, encoding="utf-8") as file:
        by_output = {output_of(entry): entry for entry in json.load(file)}
    with open(arguments.objects, encoding="utf-8") as file:
        objects = [os.path.normpath(line.strip()) for line in file if line.strip()]
    if not objects:
        fail(f"{arguments.objects} lists no object")
    missing = [obj for obj in objects if obj not in by_output]
    if missing:
        fail(f"no compile command for {', '.join(missing)} in {arguments.commands}")
    exemptions = read_exemptions(arguments.exempt)

    shutil.rmtree(arguments.work, ignore_errors=True)
    os.makedirs(arguments.work)
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count()) as pool:
        references = list(pool.map(
            lambda job: gcc_compile(by_output[job[1]], os.path.abspath(arguments.work), job[0]),
            enumerate(objects)))

    print(f"{NAME}: the functions of {arguments.name}, {len(objects)} objects, against "
          "GCC's own compile of each source with every protection on")
    faults, canaries, copies, used = [], [], [], set()
    for obj, reference in zip(objects, references):
        source = os.path.relpath(by_output[obj]["file"], arguments.root)
        found = judge(source, functions_of(arguments.objdump, obj),
                      functions_of(arguments.objdump, reference), exemptions, used)
        faults += found[0]
        canaries += found[1]
        copies += found[2]
    for stale in sorted(set(exemptions) - used):
        faults.append(("stack buffer checks",
                       f"{arguments.exempt}: {stale[0]} | {stale[1]}: exempts no function "
                       "that holds a stack buffer"))

    missing = []
    for protection in ("stack buffer checks", "checked copies"):
        own = [what for kind, what in faults if kind == protection]
        if own:
            missing.append(protection)
            for what in own:
                print(f"  {protection}: MISSING: {what}")
        elif protection == "stack buffer checks":
            exempt = "; ".join(f"{function} exempt: {exemptions[(source, function)]}"
                               for source, function in sorted(used))
            print(f"  {protection}: held: {len(canaries)} functions hold a stack buffer, "
                  f"each checks its canary" + (f"; {exempt}" if exempt else ""))
        else:
            print(f"  {protection}: held: {len(copies)} functions copy into a buffer of "
                  f"known size, each checked: {'; '.join(copies) or 'none'}")
    if missing:
        fail(f"{arguments.name} lacks: {', '.join(missing)}")


if __name__ == "__main__":
    main()
