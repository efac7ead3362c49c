#!/usr/bin/python3
"""Reads a 32-bit Windows program for the release checks, with Debian's
python3-pefile. Run it with /usr/bin/python3: another python3 earlier on
PATH may not see Debian's modules.

  read_pe.py imports EXE
      Prints what decides whether Windows XP loads the program, one fact a
      line, for check_imports.cmake to judge against the reviewed list:
        machine 0x14c           the file header's machine (i386)
        magic 0x10b             the optional header's (PE32)
        subsystem 2             (the Windows GUI)
        os-version 4.0
        subsystem-version 4.0
        import DLL FUNCTION     resolved by the loader at start
        delay DLL FUNCTION      resolved on the first call
      DLL in lower case; FUNCTION "#N" for an import by ordinal N.

A usage error exits 2; a file that is no PE image, 1.
"""

import argparse
import re
import struct
import sys

import pefile

NAME = "read_pe.py"


def fail(message):
    sys.stdout.flush()  # what was read comes first, then why it failed
    print(f"{NAME}: {message}", file=sys.stderr)
    sys.exit(1)


# ---- Imports ---------------------------------------------------------------

def function_of(imported):
    if imported.import_by_ordinal:
        return f"#{imported.ordinal}"
    return imported.name.decode("ascii", "replace")


def file_offset(pe, rva):
    """The file offset of an RVA in a section's file data; None outside."""
    if rva <= 0:
        return None
    for section in pe.sections:
        start = section.VirtualAddress
        if start <= rva < start + section.SizeOfRawData:
            return section.PointerToRawData + rva - start
    return None


def u32_at(data, offset):
    if offset is None or offset < 0 or offset + 4 > len(data):
        return None
    return struct.unpack_from("<I", data, offset)[0]


def text_at(pe, rva):
    """The NUL-terminated ASCII text at an RVA, at most 256 bytes; None when
    the RVA is outside the file data or the text holds other bytes."""
    offset = file_offset(pe, rva)
    if offset is None:
        return None
    chunk = pe.__data__[offset:offset + 257]
    end = chunk.find(b"\0")
    if end <= 0 or any(byte < 0x20 or byte > 0x7F for byte in chunk[:end]):
        return None
    return chunk[:end].decode("ascii")


DLL_NAME = re.compile(r"^[a-z0-9_.-]+\.dll$")
FUNCTION_NAME = re.compile(r"^[A-Za-z_][A-Za-z0-9_@?$]*$")


def descriptor_entries(pe, offset):
    """The ("dll", "function") entries of a delay import descriptor at a
    file offset; empty when the bytes there are no such descriptor."""
    data = pe.__data__
    if offset + 32 > len(data):
        return []
    attributes, name_rva, _, address_table_rva, name_table_rva = struct.unpack_from(
        "<5I", data, offset)
    if attributes != 1:
        return []
    if file_offset(pe, address_table_rva) is None:
        return []
    thunk = file_offset(pe, name_table_rva)
    if thunk is None:
        return []
    dll = (text_at(pe, name_rva) or "").lower()
    if not DLL_NAME.match(dll):
        return []
    entries = []
    for _ in range(4096):
        entry = u32_at(data, thunk)
        if entry is None:
            return []  # past the file: no name table
        if entry == 0:
            break
        if entry >> 31:
            entries.append((dll, f"#{entry & 0xFFFF}"))
        else:
            function = text_at(pe, entry + 2)  # past the hint
            if function is None or not FUNCTION_NAME.match(function):
                return []
            entries.append((dll, function))
        thunk += 4
    return entries


def delay_imports(pe):
    """Delay-load imports, which the loader resolves on the first call: those
    of the delay import directory (data directory 13), which pefile reads,
    and those of descriptors wherever they lie. The linker leaves that
    directory empty for a delay-load library made by dlltool, so pefile sees
    nothing of it: every 4-aligned 32-bit 1 of the file (a descriptor's
    attributes, 1 for RVAs) is tried as a descriptor (eight 32-bit fields:
    the attributes; the RVAs of the DLL's name, its module handle, its
    address table and its name table; three more), and one whose name is a
    ".dll" file and whose name table reads as one is taken. Descriptors
    follow each other up to one of zeros."""
    found = []
    for entry in getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", []):
        dll = entry.dll.decode("ascii", "replace").lower()
        found += [(dll, function_of(imported)) for imported in entry.imports]
    data = pe.__data__
    for offset in range(0, len(data) - 31, 4):
        if struct.unpack_from("<I", data, offset)[0] != 1:
            continue
        while True:
            entries = descriptor_entries(pe, offset)
            if not entries:
                break
            found += entries
            offset += 32
    return list(dict.fromkeys(found))


def print_imports(pe):
    header, optional = pe.FILE_HEADER, pe.OPTIONAL_HEADER
    print(f"machine {header.Machine:#x}")
    print(f"magic {optional.Magic:#x}")
    print(f"subsystem {optional.Subsystem}")
    print(f"os-version {optional.MajorOperatingSystemVersion}."
          f"{optional.MinorOperatingSystemVersion}")
    print(f"subsystem-version {optional.MajorSubsystemVersion}."
          f"{optional.MinorSubsystemVersion}")
    for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
        dll = entry.dll.decode("ascii", "replace").lower()
        for imported in entry.imports:
            print(f"import {dll} {function_of(imported)}")
    for dll, function in delay_imports(pe):
        print(f"delay {dll} {function}")


def main():
    parser = argparse.ArgumentParser(prog=NAME, description=__doc__.split("\n\n")[0])
    jobs = parser.add_subparsers(dest="job", required=True)
    imports = jobs.add_parser("imports", help="print what XP's loader reads")
    imports.add_argument("exe")
    arguments = parser.parse_args()

    try:
        pe = pefile.PE(arguments.exe)
    except (OSError, pefile.PEFormatError) as error:
        fail(f"{arguments.exe}: not readable as a PE image: {error}")
    print_imports(pe)


if __name__ == "__main__":
    main()
