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

  read_pe.py protections --objdump OBJDUMP [--signed] EXE
      Checks each protection of PROTECTIONS, prints what it read of each,
      and fails naming every one that is missing, with why it matters.
      --signed also asks for the release's Authenticode signature.

A usage error exits 2; a protection missing, or a file that is no PE
image, exits 1.
"""

import argparse
import re
import struct
import subprocess
import sys

import pefile

NAME = "read_pe.py"

DYNAMIC_BASE = 0x0040
NX_COMPAT = 0x0100
NO_SEH = 0x0400
TERMINAL_SERVER_AWARE = 0x8000
RELOCS_STRIPPED = 0x0001
SECTION_SHARED = 0x10000000
SECTION_EXECUTE = 0x20000000
SECTION_WRITE = 0x80000000
WIN_CERT_REVISION_2_0 = 0x0200
WIN_CERT_TYPE_PKCS_SIGNED_DATA = 0x0002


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


# ---- Code --------------------------------------------------------------------

class Code:
    """What the protections need to know of the machine code, which pefile
    does not decode: objdump's disassembly of every code section, read
    instruction by instruction."""

    INSTRUCTION = re.compile(r"^ *([0-9a-f]+):\t(\S+) *(.*)$")

    def __init__(self, objdump, exe):
        run = subprocess.run([objdump, "-d", "--no-show-raw-insn", exe],
                             capture_output=True, text=True, check=False)
        if run.returncode != 0:
            fail(f"{objdump} -d failed on {exe}: {run.stderr.strip()}")
        self.instructions = []
        for line in run.stdout.splitlines():
            match = self.INSTRUCTION.match(line)
            if match:
                self.instructions.append(
                    (int(match[1], 16), match[2], match[3].strip()))

    def exception_list_writes(self):
        """Addresses of instructions that write fs:[0], the head of the
        thread's list of SEH records: how a handler is installed. A write
        through a register that holds the TEB's address is not seen."""
        return [address for address, mnemonic, operands in self.instructions
                if operands.endswith("%fs:0x0")
                and mnemonic not in ("push", "cmp", "test")]

    GUARD_TEST = re.compile(r"^0x([0-9a-f]+),%e[a-z]{2}$")

    def canary_checks(self):
        """The stack protector's checks, as GCC 12 emits them for i686: the
        canary saved in the frame, less the guard's value, and a call of
        __stack_chk_fail unless that is zero:
            sub GUARD,%reg ; je past ; call __stack_chk_fail ; past:
        Returns {guard address: number of checks}."""
        checks = {}
        code = self.instructions
        for at in range(len(code) - 3):
            _, mnemonic, operands = code[at]
            if mnemonic not in ("sub", "xor"):
                continue
            guard = self.GUARD_TEST.match(operands)
            jump, call, past = code[at + 1], code[at + 2], code[at + 3]
            if (guard and jump[1] == "je" and call[1] == "call"
                    and jump[2] == f"{past[0]:#x}"):
                address = int(guard[1], 16)
                checks[address] = checks.get(address, 0) + 1
        return checks


# ---- Protections -------------------------------------------------------------

def aslr(pe, _code):
    characteristics = pe.OPTIONAL_HEADER.DllCharacteristics
    relocations = pe.OPTIONAL_HEADER.DATA_DIRECTORY[5].Size
    if not characteristics & DYNAMIC_BASE:
        return False, "DYNAMIC_BASE is not set"
    if pe.FILE_HEADER.Characteristics & RELOCS_STRIPPED or relocations == 0:
        return False, ("DYNAMIC_BASE is set, but the base relocations are stripped: "
                       "Windows loads the image at its fixed base")
    return True, f"DYNAMIC_BASE set, {relocations} bytes of base relocations"


def dep(pe, _code):
    if not pe.OPTIONAL_HEADER.DllCharacteristics & NX_COMPAT:
        return False, "NX_COMPAT is not set"
    return True, "NX_COMPAT set"


def safe_exception_handlers(pe, code):
    if pe.OPTIONAL_HEADER.DllCharacteristics & NO_SEH:
        writes = code.exception_list_writes()
        if writes:
            where = ", ".join(f"{address:#x}" for address in writes)
            return False, (f"NO_SEH is set, but the code writes fs:[0] at {where}: it "
                           "installs a handler that Windows will refuse to call")
        return True, "NO_SEH set, and no instruction writes fs:[0]"
    load_config = getattr(pe, "DIRECTORY_ENTRY_LOAD_CONFIG", None)
    handlers = getattr(load_config.struct, "SEHandlerCount", 0) if load_config else 0
    if handlers:
        return True, f"a SafeSEH table of {handlers} handlers"
    return False, "neither NO_SEH nor a SafeSEH table"


def stack_buffer_checks(_pe, code):
    checks = code.canary_checks()
    if not checks:
        return False, "no function checks a stack canary"
    guard, count = max(checks.items(), key=lambda item: item[1])
    return True, f"{count} checks of the stack canary against the guard at {guard:#x}"


def terminal_server_aware(pe, _code):
    if not pe.OPTIONAL_HEADER.DllCharacteristics & TERMINAL_SERVER_AWARE:
        return False, "TERMINAL_SERVER_AWARE is not set"
    return True, "TERMINAL_SERVER_AWARE set"


def section_name(section):
    return section.Name.rstrip(b"\0").decode("ascii", "replace")


def sections(pe, _code):
    faults = []
    for section in pe.sections:
        flags = section.Characteristics
        if flags & SECTION_WRITE and flags & SECTION_EXECUTE:
            faults.append(f"{section_name(section)} is writable and executable")
        if flags & SECTION_WRITE and flags & SECTION_SHARED:
            faults.append(f"{section_name(section)} is shared and writable")
    if faults:
        return False, "; ".join(faults)
    return True, (f"none of the {len(pe.sections)} sections is writable and executable, "
                  "or shared and writable")


DIGESTS = {"md5": "MD5", "sha1": "SHA-1", "sha256": "SHA-256", "sha384": "SHA-384",
           "sha512": "SHA-512"}
PE_IMAGE_DATA = "1.3.6.1.4.1.311.2.1.15"  # SpcPeImageData, before the program's digest


def signature_digests(der):
    """The digest algorithms of an Authenticode signature, read with
    openssl's DER parser: the signer's (SignedData's digestAlgorithms) and
    the program's (the DigestInfo that follows SpcPeImageData)."""
    run = subprocess.run(["openssl", "asn1parse", "-inform", "DER"], input=der,
                         capture_output=True, check=False)
    objects = re.findall(r"prim: OBJECT +:(.+)", run.stdout.decode("ascii", "replace"))
    objects = [name.strip() for name in objects]

    def digest_after(name):
        if name not in objects:
            return None
        return next((DIGESTS[item] for item in objects[objects.index(name) + 1:]
                     if item in DIGESTS), None)
    return digest_after("pkcs7-signedData"), digest_after(PE_IMAGE_DATA)


def signature(pe, _code):
    directory = pe.OPTIONAL_HEADER.DATA_DIRECTORY[4]  # its address is a file offset
    if directory.Size == 0:
        return False, "no Authenticode signature"
    data = pe.__data__[directory.VirtualAddress:directory.VirtualAddress + directory.Size]
    if len(data) < 8:
        return False, "the security directory lies outside the file"
    length, revision, kind = struct.unpack_from("<IHH", data)
    if revision != WIN_CERT_REVISION_2_0 or kind != WIN_CERT_TYPE_PKCS_SIGNED_DATA:
        return False, (f"the certificate is no PKCS#7 signature (revision {revision:#x}, "
                       f"type {kind})")
    signer, program = signature_digests(bytes(data[8:length]))
    if signer != "SHA-256" or program != "SHA-256":
        return False, (f"the signature's digests are not SHA-256: the program's "
                       f"{program or 'unread'}, the signer's {signer or 'unread'}")
    return True, "Authenticode, the program's digest and the signer's SHA-256"


# protection | why it matters | its check: (pe, code) -> (held, what was read)
PROTECTIONS = [
    ("ASLR",
     "the loader places the program at another address at each start, so an "
     "exploit cannot know where its code and data lie",
     aslr),
    ("DEP",
     "the stack and the heap are not executable: bytes an overrun writes there "
     "cannot run as code",
     dep),
    ("SEH",
     "on 32-bit x86 an exception's handlers are found through records on the "
     "stack, which an overrun can overwrite; Windows calls no handler of an "
     "image marked NO_SEH, and only the listed ones of an image with a SafeSEH "
     "table",
     safe_exception_handlers),
    ("stack buffer checks",
     "a function that overran a buffer on its stack ends the process before "
     "it returns through the return address that the overrun may have "
     "overwritten (-fstack-protector-strong)",
     stack_buffer_checks),
    ("terminal-server aware",
     "Remote Desktop Services give a program not so marked a Windows folder of "
     "each user's own and change the registry for it, which slows its start; "
     "this program needs neither",
     terminal_server_aware),
    ("sections",
     "a writable and executable section lets written bytes run as code; a "
     "shared writable one is written by every process that runs the program, "
     "another user's included",
     sections),
]
SIGNATURE = (
    "signature",
    "Windows shows the verified publisher when the program asks for elevation, "
    "and trusts no signature over SHA-1 any more",
    signature)


def check_protections(pe, code, signed):
    table = PROTECTIONS + ([SIGNATURE] if signed else [])
    missing = []
    for name, why, check in table:
        held, what = check(pe, code)
        if held:
            print(f"  {name}: held: {what}")
        else:
            print(f"  {name}: MISSING: {what}\n      why it matters: {why}")
            missing.append(name)
    return missing


def main():
    parser = argparse.ArgumentParser(prog=NAME, description=__doc__.split("\n\n")[0])
    jobs = parser.add_subparsers(dest="job", required=True)
    imports = jobs.add_parser("imports", help="print what XP's loader reads")
    imports.add_argument("exe")
    protections = jobs.add_parser("protections", help="check the protections")
    protections.add_argument("--objdump", required=True,
                             help="the target's objdump, to read the code")
    protections.add_argument("--signed", action="store_true",
                             help="also ask for the Authenticode signature")
    protections.add_argument("exe")
    arguments = parser.parse_args()

    try:
        pe = pefile.PE(arguments.exe)
    except (OSError, pefile.PEFormatError) as error:
        fail(f"{arguments.exe}: not readable as a PE image: {error}")
    if arguments.job == "imports":
        print_imports(pe)
        return
    print(f"{NAME}: the protections of {arguments.exe}")
    missing = check_protections(pe, Code(arguments.objdump, arguments.exe), arguments.signed)
    if missing:
        fail(f"{arguments.exe} lacks: {', '.join(missing)}")


if __name__ == "__main__":
    main()
