#!/usr/bin/python3
"""Checks the stack protector and _FORTIFY_SOURCE function by function, in
every object that a program is linked from.

  check_function_protections.py --objdump OBJDUMP --ar AR --commands JSON
      --exempt LIST --root DIR --work DIR --name NAME INPUTS

INPUTS is what the link wrote with --dependency-file: the program, then
every file the linker read, one a line, each relative to the folder of
INPUTS (where the link ran) or absolute. Those of the toolchain (under the
library folders that the compiler searches) are its precompiled runtime,
not rebuilt and not checked. Every other object, given to the link or a
member of a library, must have been compiled by a command of JSON, the
build's compilation database (an archive member is matched by its bytes):
one that no command made is refused if it holds code, since nothing says
how it was compiled.

Which functions hold a stack buffer, and which copy into a buffer of known
size, is decided apart from those objects: by GCC itself, compiling the
same source with the same options once more into WORK, with the
protections put back whatever took them away. The source is preprocessed
with -fstack-protector-strong and _FORTIFY_SOURCE=2 as the last options and
the build type's optimisation (the first -O of the command) after any
other; with mingw-w64's _mingw.h included first, which fixes the fortify
level before the source could #undef _FORTIFY_SOURCE; and with every
"#pragma GCC optimize" (_Pragma's too) and every no_stack_protector and
optimize attribute taken out, whatever its spelling and its arguments.
Then:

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
import hashlib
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

# What takes a protection away in a source. The pragma is a line of its own
# in the preprocessed source, _Pragma's too; the attributes are read as
# tokens (below).
OPTIMIZE_PRAGMA = re.compile(r"^\s*#\s*pragma\s+GCC\s+optimize\b.*$", re.MULTILINE)
OPTIMIZE_ATTRIBUTES = {"optimize", "__optimize__"}
NO_STACK_PROTECTOR_ATTRIBUTES = {"no_stack_protector", "__no_stack_protector__"}
# What stands in their place: an attribute valid wherever they are, in
# __attribute__((...)), [[gnu::...]] and [[using gnu: ...]].
NEUTRAL_ATTRIBUTE = "unused"

# Options that name the build's own outputs, with the argument each takes.
OUTPUT_OPTIONS = {"-o": 1, "-MT": 1, "-MF": 1, "-MQ": 1, "-MD": 0, "-MMD": 0, "-c": 0}
# What the linker reads as libraries, and as objects.
LIBRARY_SUFFIXES = (".a", ".lib")


def fail(message):
    sys.stdout.flush()
    print(f"{NAME}: {message}", file=sys.stderr)
    sys.exit(1)


def run(command, folder=None):
    done = subprocess.run(command, capture_output=True, text=True, check=False, cwd=folder)
    if done.returncode != 0:
        fail(f"{shlex.join(command)} failed:\n{done.stderr.strip()}")
    return done.stdout


# ---- Taking the opt-outs out -----------------------------------------------

# The tokens that matter: literals, whose text is copied as it is, raw ones
# too; identifiers, among them the attributes' names; numbers, which may
# hold digit separators (1'000) that would read as a character literal.
TOKEN = re.compile(r"""
    (?P<literal> \b(?:u8|[uUL])?R"(?P<delimiter>[^()\\\s]{0,16})\((?s:.*?)\)(?P=delimiter)"
               | "(?:\\.|[^"\\\n])*"
               | '(?:\\.|[^'\\\n])*' )
  | (?P<identifier> [A-Za-z_]\w* )
  | \.?\d(?:[eEpP][+-]|'\w|[\w.])*
  | (?P<open> \( ) | (?P<close> \) )
""", re.VERBOSE)


def arguments_end(text, start):
    """The end of the parenthesised list that opens at start, however deep."""
    depth = 0
    for token in TOKEN.finditer(text, start):
        if token["open"]:
            depth += 1
        elif token["close"]:
            depth -= 1
            if depth == 0:
                return token.end()
    fail(f"an unclosed attribute in the preprocessed source: {text[start:start + 60]!r}")


def without_opt_outs(text):
    """The preprocessed source without what takes a protection away: the
    optimize pragmas, and the optimize attributes with their arguments
    (a string, several, strings joined, in parentheses of any depth) and the
    no_stack_protector ones, each replaced with an attribute that changes
    nothing. Literals are copied as they are."""
    text = OPTIMIZE_PRAGMA.sub("", text)
    kept, at = [], 0
    for token in TOKEN.finditer(text):
        if token.start() < at:
            continue
        name = token["identifier"]
        if name in NO_STACK_PROTECTOR_ATTRIBUTES:
            end = token.end()
        elif name in OPTIMIZE_ATTRIBUTES:
            opening = token.end()
            while opening < len(text) and text[opening].isspace():
                opening += 1
            if not text.startswith("(", opening):
                continue
            end = arguments_end(text, opening)
        else:
            continue
        kept += [text[at:token.start()], NEUTRAL_ATTRIBUTE]
        at = end
    kept.append(text[at:])
    return "".join(kept)


# ---- GCC's own compile ------------------------------------------------------

def command_words(entry):
    return entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])


def compile_options(entry):
    """The compiler and its options, less the source, the outputs and
    what turns warnings into errors."""
    words = command_words(entry)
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
    words = command_words(entry)
    output = words[words.index("-o") + 1] if "-o" in words else ""
    return os.path.realpath(os.path.join(entry["directory"], output))


def protections_put_back(options):
    level = next((option for option in options if option.startswith("-O")), None)
    return ([level] if level else []) + [
        "-fstack-protector-strong", "-U_FORTIFY_SOURCE", "-D_FORTIFY_SOURCE=2", "-w"]


def gcc_compile(entry, work, index):
    """GCC's own object of the entry's source, every protection on."""
    compiler, options, source = compile_options(entry)
    forced = protections_put_back(options)
    # The preprocessed source keeps its language.
    suffix = ".i" if source.endswith(".c") else ".ii"
    stem = os.path.join(work, f"{index}_{os.path.basename(source)}")
    folder = entry["directory"]
    preprocessed = run([compiler, *options, *forced, "-include", "_mingw.h", "-E", source], folder)
    with open(stem + suffix, "w", encoding="utf-8") as file:
        file.write(without_opt_outs(preprocessed))
    run([compiler, *options, *forced, "-c", stem + suffix, "-o", stem + ".obj"], folder)
    return stem + ".obj"


# ---- The link's inputs --------------------------------------------------------

def read_link_inputs(path):
    """The files the linker read, as --dependency-file lists them: after the
    program, one a line, each line but the last ending in " \\". ld writes
    the names as they are, blanks and all."""
    with open(path, encoding="utf-8", errors="surrogateescape") as file:
        lines = file.read().split("\n")
    if not lines[0].endswith(": \\"):
        fail(f"{path}: not a list of a link's inputs: {lines[0]!r}")
    inputs = []
    for line in lines[1:]:
        more = line.endswith(" \\")
        name = (line[:-2] if more else line).strip()
        if name:
            inputs.append(os.path.realpath(os.path.join(os.path.dirname(path), name)))
        if not more:
            break
    if not inputs:
        fail(f"{path} lists no input")
    return list(dict.fromkeys(inputs))


def toolchain_folders(compiler):
    """The library folders that the compiler searches: its precompiled
    runtime, the start-up objects and the import libraries."""
    for line in run([compiler, "-print-search-dirs"]).splitlines():
        if line.startswith("libraries: ="):
            return [os.path.realpath(folder) + os.sep
                    for folder in line.removeprefix("libraries: =").split(os.pathsep) if folder]
    fail(f"{compiler} -print-search-dirs names no library folder")


def archive_members(ar, archive, work):
    """Each member of the archive, extracted into a folder of its own (two
    members may have the same name): [(member's name, its file)]."""
    names = run([ar, "t", archive]).split()
    folder = os.path.join(work, "members", hashlib.sha256(archive.encode()).hexdigest()[:16])
    members, seen = [], collections.Counter()
    for name in names:
        seen[name] += 1
        into = os.path.join(folder, str(seen[name]))
        os.makedirs(into, exist_ok=True)
        run([ar, "xN", str(seen[name]), f"--output={into}", archive, name])
        members.append((name, os.path.join(into, name)))
    return members


def digest(path):
    with open(path, "rb") as file:
        return hashlib.sha256(file.read()).hexdigest()


def holds_code(objdump, obj):
    headers = run([objdump, "-h", obj])
    return re.search(r"^\s+CONTENTS,.*\bCODE\b", headers, re.MULTILINE) is not None


def compiles_of(candidates, archive):
    """The compiles that made a member of the archive, of those that made
    its bytes: those in the archive's own folder (a program's objects.a lies
    in the folder of its objects), or else all of them. Sources alike may
    compile to the same bytes, as the protections' fixtures do; a member is
    checked against each compile that may have made it."""
    folder = os.path.dirname(archive) + os.sep
    own = [entry for output, entry in candidates if output.startswith(folder)]
    return own or [entry for _, entry in candidates]


def objects_to_check(arguments, entries, work):
    """The link's objects that are not the toolchain's, each with the entry
    that compiled it: [(what, object file, entry)]; those that hold no code
    (resources), which no command of the compilation database compiles; and
    how many inputs were the toolchain's."""
    by_output = {output_of(entry): entry for entry in entries}
    by_digest = collections.defaultdict(list)
    for output, entry in by_output.items():
        if os.path.isfile(output):
            by_digest[digest(output)].append((output, entry))
    toolchain = toolchain_folders(command_words(entries[0])[0])
    checked, unknown, codeless, precompiled = [], [], [], 0
    for path in read_link_inputs(arguments.inputs):
        if any(path.startswith(folder) for folder in toolchain):
            precompiled += 1
            continue
        if not os.path.isfile(path):
            fail(f"{arguments.inputs} names {path}, which is not there")
        if path.endswith(LIBRARY_SUFFIXES):
            for name, member in archive_members(arguments.ar, path, work):
                what = f"{os.path.relpath(path, arguments.root)}({name})"
                made = compiles_of(by_digest[digest(member)], path)
                checked += [(what, member, entry) for entry in made]
                if not made:
                    (unknown if holds_code(arguments.objdump, member) else codeless).append(what)
        elif path in by_output:
            checked.append((os.path.relpath(path, arguments.root), path, by_output[path]))
        else:
            what = os.path.relpath(path, arguments.root)
            (unknown if holds_code(arguments.objdump, path) else codeless).append(what)
    if unknown:
        fail(f"{arguments.name}: no command of {arguments.commands} compiled "
             f"{', '.join(unknown)}, which holds code: it cannot be checked")
    return checked, codeless, precompiled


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
    parser.add_argument("--ar", required=True)
    parser.add_argument("--commands", required=True, help="compile_commands.json")
    parser.add_argument("--exempt", required=True, help="the functions left unchecked, why")
    parser.add_argument("--root", required=True, help="the sources' root")
    parser.add_argument("--work", required=True, help="a folder of this check's own")
    parser.add_argument("--name", required=True, help="the program, for the last line")
    parser.add_argument("inputs", help="the link's inputs, as --dependency-file writes them")
    arguments = parser.parse_args()

    with open(arguments.commands, encoding="utf-8") as file:
        entries = json.load(file)
    if not entries:
        fail(f"{arguments.commands} holds no compile command")
    exemptions = read_exemptions(arguments.exempt)

    shutil.rmtree(arguments.work, ignore_errors=True)
    os.makedirs(arguments.work)
    work = os.path.abspath(arguments.work)
    objects, codeless, precompiled = objects_to_check(arguments, entries, work)
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count()) as pool:
        references = list(pool.map(lambda job: gcc_compile(job[1][2], work, job[0]),
                                   enumerate(objects)))

    print(f"{NAME}: the functions of {arguments.name}: {len(objects)} objects of its link, "
          f"against GCC's own compile of each source with every protection on; "
          f"{precompiled} inputs of the toolchain, precompiled, not checked")
    faults, canaries, copies, used = [], [], [], set()
    for (what, obj, entry), reference in zip(objects, references):
        source = os.path.relpath(entry["file"], arguments.root)
        print(f"  {what}: {source}")
        found = judge(source, functions_of(arguments.objdump, obj),
                      functions_of(arguments.objdump, reference), exemptions, used)
        faults += found[0]
        canaries += found[1]
        copies += found[2]
    for what in codeless:
        print(f"  {what}: no code")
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
