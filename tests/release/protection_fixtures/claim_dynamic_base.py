#!/usr/bin/python3
"""Sets DYNAMIC_BASE in a PE image in place, with python3-pefile: the flag
that binutils before 2.36 left set when they stripped the base relocations,
so that the image claimed ASLR and was still loaded at its fixed base.

  claim_dynamic_base.py EXE
"""

import sys

import pefile

DYNAMIC_BASE = 0x0040

if len(sys.argv) != 2:
    print("usage: claim_dynamic_base.py EXE", file=sys.stderr)
    sys.exit(2)
image = pefile.PE(sys.argv[1])
image.OPTIONAL_HEADER.DllCharacteristics |= DYNAMIC_BASE
data = image.write()
image.close()
with open(sys.argv[1], "wb") as program:
    program.write(data)
