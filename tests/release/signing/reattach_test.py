"""A copy of the checkout of its own, in a folder of another name and depth
than release_signed's, rebuilds the signed release from what was
published: its detached signature as PEM or as DER, or the signed program
itself. Each time the same program, sum and signature, byte for byte, and
the script says what it accepted and that, to the root given, it is valid
now.

Usage: reattach_test.py SOURCE WORK (WORK/signed as release_signed kept it)
"""
import os
import re
import sys

import signing
from signing import RUN, Checks, read

source, work = sys.argv[1:3]
checks = Checks()
check = checks.check
signed = os.path.join(work, "signed", "checkout", "build", "release")
roots = os.path.join(work, "signed", "roots")
copy = signing.own_copy(source)
here = os.path.join(RUN, "scratch")
os.mkdir(here)
rebuilt = os.path.join(copy, "build", "release")
# The DER alone, as osslsigncode 2.9 extracts it, and inside the entry of
# the certificate table (its length, revision 2.0, type PKCS#7), as 2.5 does.
layout = signing.Layout(os.path.join(signed, "QuolbeChannel.exe"))
entry = read(os.path.join(signed, "QuolbeChannel.exe"), "rb")[layout.table_at:]
with open(os.path.join(here, "QuolbeChannel.exe.entry"), "wb") as file:
    file.write(entry)
der_length = 4 + int.from_bytes(entry[10:12], "big")
with open(os.path.join(here, "QuolbeChannel.exe.p7s"), "wb") as file:
    file.write(entry[8:8 + der_length])

# what | the file given to --attach
forms = [
    ("the detached signature as PEM", os.path.join(signed, "QuolbeChannel.exe.pem")),
    ("the detached signature as DER", os.path.join(here, "QuolbeChannel.exe.p7s")),
    ("the certificate table's entry", os.path.join(here, "QuolbeChannel.exe.entry")),
    ("the signed program", os.path.join(signed, "QuolbeChannel.exe")),
]
# line it prints
expected = [
    "the signature covers the program built here",
    "signer: /CN=Quolbe Test Publisher",
    "issuer: /CN=Quolbe Test Issuing CA",
    "digest: SHA256",
    "description: Tarvix Quolbe Pellwick",
    "trust: valid now",
]
log = os.path.join(here, "release.log")
for what, file in forms:
    status = signing.run_release(copy, log, "--attach", file, "--root", os.path.join(roots, "ca.pem"),
                                 "--tsa-root", os.path.join(roots, "tsa-root.pem"), "--require-trust")
    print(f"-- {what}")
    signing.show(log)
    output = signing.lines(log)
    check(f"{what}: release.sh --attach ends with 0", status == 0)
    for name in ("QuolbeChannel.exe", "QuolbeChannel.exe.sha256", "QuolbeChannel.exe.pem"):
        check(f"{what}: {name} is the signed release's, byte for byte",
              os.path.isfile(os.path.join(rebuilt, name))
              and read(os.path.join(signed, name), "rb") == read(os.path.join(rebuilt, name), "rb"))
    # The osslsigncode that ran is recorded; the rest must agree.
    records = [[each for each in signing.lines(os.path.join(folder, "toolchain.txt"))
                if "osslsigncode" not in each] if os.path.isfile(os.path.join(folder, "toolchain.txt"))
               else None for folder in (signed, rebuilt)]
    check(f"{what}: the toolchain records agree", records[0] is not None and records[0] == records[1])
    for each in expected:
        check(f"{what}: it prints \"{each}\"", each in output)
    check(f"{what}: it prints the time stamp's date",
          any(re.fullmatch(r"time stamp: [A-Z][a-z]{2} +[0-9]+ [0-9:]{8} [0-9]{4} GMT", each)
              for each in output))
check("the rebuilt program verifies against the test root",
      signing.verifies(os.path.join(rebuilt, "QuolbeChannel.exe"), "-CAfile",
                       os.path.join(roots, "ca.pem")))
checks.finish()
