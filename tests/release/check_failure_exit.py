#!/usr/bin/python3
"""Follows, in the disassembly of the compact runtime's objects, what a
failed stack check or checked copy runs, and checks that it ends the
process first, by the road that fits the system:

  check_failure_exit.py --objdump OBJDUMP OBJECTS

OBJECTS lists the objects, one a line. From each end of a failed check
(__stack_chk_fail, __stack_chk_fail_local, __chk_fail) the code is followed
instruction by instruction twice: once with IsProcessorFeaturePresent
answering that PF_FASTFAIL_AVAILABLE (23) is there, as from Windows 8 on,
and once that it is not, as before. With the feature, the road must end at
int 0x29 with FAST_FAIL_STACK_COOKIE_CHECK_FAILURE (2) in ecx; without it,
at TerminateProcess with STATUS_STACK_BUFFER_OVERRUN (0xC0000409), and
never at int 0x29, which the kernels before Windows 8 dispatch to the
process's handlers on the overrun stack. On neither road may anything else
be called first (no report, no library), nor may the code return.

The reader knows the few instructions such an end is made of; one that it
cannot follow (a jump on a flag it does not know, a call through a
register) fails the check rather than pass it. A usage error exits 2; a
road that does not end as it must, or that cannot be followed, exits 1.
"""

import argparse
import re
import subprocess
import sys

NAME = "check_failure_exit.py"

# The ends of a failed check, as objdump names the symbols of i686 objects:
# with the underscore that the ABI adds.
ENDS = ("___stack_chk_fail", "___stack_chk_fail_local", "___chk_fail")
FEATURE = "IsProcessorFeaturePresent@4"
PF_FASTFAIL_AVAILABLE = 23
FAST_FAIL_STACK_COOKIE_CHECK_FAILURE = 2
STATUS_STACK_BUFFER_OVERRUN = 0xC0000409
# What a road may call before it ends, besides the feature.
ALLOWED_CALLS = {"GetCurrentProcess@0"}
TERMINATE = "TerminateProcess@8"
STEPS = 1000

FUNCTION = re.compile(r"^[0-9a-f]+ <(.+)>:$")
INSTRUCTION = re.compile(r"^\s+([0-9a-f]+):\t[0-9a-f ]+\t(\S+)\s*(.*)$")
RELOCATION = re.compile(r"^\s+[0-9a-f]+: (?:DISP32|dir32|DIR32)\s+(\S+)$")
TARGET = re.compile(r"^([0-9a-f]+) <")
IMMEDIATE = re.compile(r"^\$(0x[0-9a-f]+|\d+),(.+)$")


def fail(message):
    sys.stdout.flush()
    print(f"{NAME}: {message}", file=sys.stderr)
    sys.exit(1)


class Instruction:
    def __init__(self, address, mnemonic, operands):
        self.address = address
        self.mnemonic = mnemonic
        self.operands = operands
        self.relocation = None


def read_functions(objdump, objects):
    """{symbol: [Instruction]}, of every function of the objects."""
    functions = {}
    for obj in objects:
        done = subprocess.run([objdump, "-dr", obj], capture_output=True, text=True,
                              check=False)
        if done.returncode != 0:
            fail(f"{objdump} -dr {obj} failed:\n{done.stderr.strip()}")
        current = None
        for line in done.stdout.splitlines():
            named = FUNCTION.match(line)
            if named:
                current = functions.setdefault(named[1], [])
                continue
            relocation = RELOCATION.match(line)
            if relocation and current:
                current[-1].relocation = relocation[1]
                continue
            instruction = INSTRUCTION.match(line)
            if instruction and current is not None:
                current.append(Instruction(int(instruction[1], 16), instruction[2],
                                           instruction[3]))
    return functions


def called(instruction, functions):
    """What a call or jump reaches through its relocation: ("local",
    symbol) for a function of the objects, ("import", name) for a function
    of a DLL, called directly or through its import slot."""
    target = instruction.relocation
    if target is None:
        return None
    if target.startswith(".text$"):
        target = "_" + target.removeprefix(".text$")
    if target in functions:
        return ("local", target)
    # An import slot's symbol is __imp_ and the function's; the function's
    # has the underscore of the ABI.
    return ("import", target.removeprefix("__imp_").removeprefix("_"))


def shown(symbol):
    return symbol[1:] if symbol.startswith("_") else symbol


class Road:
    """One road through the code, with what is known on it: the feature's
    answer in eax, the zero flag, ecx, and the words just stored at the top
    of the stack, which are a stdcall function's arguments."""

    def __init__(self, functions, present):
        self.functions = functions
        self.present = present
        self.eax = None
        self.zero = None
        self.ecx = None
        self.arguments = {}
        self.calls = []

    def moved(self, size):
        """The stack pointer went down by size bytes (up, if negative)."""
        self.arguments = {offset + size: value for offset, value in self.arguments.items()
                          if offset + size >= 0}

    def value(self, text):
        number = text.removeprefix("$")
        return int(number, 16) if number.startswith("0x") else int(number)

    def follow(self, symbol):
        """Where the road from symbol ends: a (kind, detail) pair."""
        stack = []
        code, at = self.functions[symbol], 0
        for _ in range(STEPS):
            if at >= len(code):
                return ("fault", f"runs off the end of {shown(symbol)}")
            instruction = code[at]
            at += 1
            mnemonic, operands = instruction.mnemonic, instruction.operands
            immediate = IMMEDIATE.match(operands)
            if mnemonic == "int" and operands == "$0x29":
                return ("fast-fail", self.ecx)
            if mnemonic in ("ud2", "hlt"):
                return ("trap", mnemonic)
            if mnemonic in ("ret", "lret", "iret"):
                if not stack:
                    return ("fault", f"returns from {shown(symbol)}")
                symbol, code, at = stack.pop()
                continue
            if mnemonic == "call":
                reached = called(instruction, self.functions)
                if reached is None:
                    return ("fault", f"calls what it cannot follow: call {operands}")
                kind, name = reached
                if kind == "local":
                    stack.append((symbol, code, at))
                    symbol, code, at = name, self.functions[name], 0
                    continue
                self.calls.append((name, dict(self.arguments)))
                if name == TERMINATE:
                    return ("terminate", self.arguments.get(4))
                if name == FEATURE:
                    if self.arguments.get(0) != PF_FASTFAIL_AVAILABLE:
                        return ("fault", f"asks IsProcessorFeaturePresent for "
                                         f"{self.arguments.get(0)}, not "
                                         f"PF_FASTFAIL_AVAILABLE ({PF_FASTFAIL_AVAILABLE})")
                    self.eax = 1 if self.present else 0
                elif name in ALLOWED_CALLS:
                    self.eax = None
                else:
                    return ("fault", f"calls {name} before the process ends")
                self.arguments = {}
                continue
            if mnemonic.startswith("j"):
                jump = TARGET.match(operands)
                if mnemonic == "jmp":
                    taken = True
                elif mnemonic in ("je", "jz", "jne", "jnz") and self.zero is not None:
                    taken = self.zero == (mnemonic in ("je", "jz"))
                else:
                    return ("fault", f"jumps on what it cannot follow: {mnemonic} {operands}")
                if taken:
                    if not jump:
                        return ("fault", f"jumps where it cannot follow: {mnemonic} {operands}")
                    target = int(jump[1], 16)
                    at = next((index for index, step in enumerate(code)
                               if step.address == target), len(code))
                continue
            if mnemonic == "test" and operands == "%eax,%eax" or \
                    mnemonic == "cmp" and operands in ("$0x0,%eax", "$0,%eax"):
                self.zero = None if self.eax is None else self.eax == 0
                continue
            if immediate and mnemonic in ("mov", "movl"):
                where = immediate[2]
                if where == "%ecx":
                    self.ecx = self.value(immediate[1])
                elif where == "(%esp)":
                    self.arguments[0] = self.value(immediate[1])
                elif re.fullmatch(r"0x[0-9a-f]+\(%esp\)", where):
                    self.arguments[int(where[:where.index("(")], 16)] = \
                        self.value(immediate[1])
            if mnemonic == "push":
                self.moved(4)
                if operands.startswith("$"):
                    self.arguments[0] = self.value(operands)
            elif mnemonic == "pop":
                self.moved(-4)
            elif immediate and mnemonic in ("sub", "add") and immediate[2] == "%esp":
                size = self.value(immediate[1])
                self.moved(size if mnemonic == "sub" else -size)
            if operands.endswith(",%eax") or mnemonic in ("pop",) and operands == "%eax":
                self.eax = None
            if operands.endswith(",%ecx") and not (immediate and mnemonic in ("mov", "movl")):
                self.ecx = None
        return ("fault", f"does not end within {STEPS} instructions")


def judge(functions, end):
    """What is wrong with the two roads from one end, and what they are."""
    faults, seen = [], []
    for present in (True, False):
        road = Road(functions, present)
        kind, detail = road.follow(end)
        system = ("with PF_FASTFAIL_AVAILABLE, as from Windows 8 on" if present
                  else "without it, as before Windows 8")
        if kind == "fast-fail":
            what = f"int 0x29 with {detail} in ecx"
        elif kind == "terminate":
            what = f"TerminateProcess with {hex(detail) if detail is not None else 'no code'}"
        else:
            what = detail
        seen.append(f"{system}: {what}")
        if present and (kind != "fast-fail"
                        or detail != FAST_FAIL_STACK_COOKIE_CHECK_FAILURE):
            faults.append(f"{shown(end)} {system}: {what}, not int 0x29 with "
                          f"FAST_FAIL_STACK_COOKIE_CHECK_FAILURE "
                          f"({FAST_FAIL_STACK_COOKIE_CHECK_FAILURE})")
        if not present and (kind != "terminate" or detail != STATUS_STACK_BUFFER_OVERRUN):
            faults.append(f"{shown(end)} {system}: {what}, not TerminateProcess with "
                          f"STATUS_STACK_BUFFER_OVERRUN (0xc0000409)")
    return faults, seen


def main():
    parser = argparse.ArgumentParser(prog=NAME, description=__doc__.split("\n\n")[0])
    parser.add_argument("--objdump", required=True)
    parser.add_argument("objects", help="the objects to read, one a line")
    arguments = parser.parse_args()
    with open(arguments.objects, encoding="utf-8") as file:
        objects = [line.strip() for line in file if line.strip()]
    if not objects:
        fail(f"{arguments.objects} lists no object")

    functions = read_functions(arguments.objdump, objects)
    print(f"{NAME}: the ends of a failed check in {len(objects)} objects")
    faults = []
    for end in ENDS:
        if end not in functions:
            faults.append(f"{shown(end)} is in none of the objects")
            continue
        found, seen = judge(functions, end)
        faults += found
        for road in seen:
            print(f"  {shown(end)}, {road}")
    for fault in faults:
        print(f"  MISSING: {fault}")
    if faults:
        fail("a failed check does not end the process first, by the road that fits")
    print(f"{NAME}: each ends the process first, by the road that fits the system")


if __name__ == "__main__":
    main()
