"""A copy of the checkout signs its release with a PKCS#12 file of the test
PKI, the password coming through a pipe, and time-stamps it: of the three
servers listed, the first refuses the connection and the second never
answers, the test's own authority does; the program is signed once all the
same. The signed program verifies with the test root, stays valid through
its time stamp after its certificate's expiry, carries only its chain,
keeps the unsigned program's mode, is the tested program with a
certificate table appended outside its loaded image, and stops verifying
when any byte of it changes. The password is read by openssl and
osslsigncode alone and appears nowhere else; its copy from the pipe is made
in the run's secret folder and removed.

Usage: signed_release_test.py SOURCE WORK TESTED_EXE KEEP
  SOURCE      the checkout
  WORK        the signing tests' folder
  TESTED_EXE  the program this build's tests drive
  KEEP        signed: the signed release is kept for the tests that use it,
              in WORK/signed/checkout/build/release, with the roots it
              verifies against in WORK/signed/roots; own: it is not
"""
import os
import re
import shutil
import stat
import subprocess
import sys

from asn1crypto import cms
from asn1crypto import pem as asn1_pem

import signing
from signing import RUN, Checks, osslsigncode, read

source, work, tested, keep = sys.argv[1:5]
checks = Checks()
check = checks.check
kept = os.path.join(work, "signed")
# An earlier run's release goes first: the tests that use it run only on
# this run's.
if keep == "signed":
    shutil.rmtree(kept, ignore_errors=True)
pki = signing.make_pki()
copy = signing.copy_checkout(source, os.path.join(RUN, "checkout"))
here = os.path.join(RUN, "scratch")
os.mkdir(here)
servers = signing.Servers(pki)
ours = servers.start("tsa")
silent = servers.start("silent")
dead = f"http://127.0.0.1:{signing.closed_port()}"
password = read(os.path.join(pki, "password")).strip()

# Run under strace, which records the command line and the environment of
# every program that the run starts, and every file each one opens; the
# password comes through a pipe.
trace = os.path.join(here, "programs.trace")
log = os.path.join(here, "release.log")
feeder = subprocess.Popen(["cat", os.path.join(pki, "password")], stdout=subprocess.PIPE)
pipe = f"/dev/fd/{feeder.stdout.fileno()}"
status = signing.run_release(
    copy, log, "--pkcs12", os.path.join(pki, "good.p12"), "--password-file", pipe,
    "--timestamp", dead, "--timestamp", silent, "--timestamp", ours, "--timestamp-timeout", "2",
    "--tsa-root", os.path.join(pki, "tsa-root.pem"), pass_fds=(feeder.stdout.fileno(),),
    prefix=["strace", "-f", "--seccomp-bpf", "-qq", "-v", "-s", "65536", "-e",
            "trace=execve,openat", "-o", trace])
feeder.stdout.close()
feeder.wait()
signing.show(log)
release = os.path.join(copy, "build", "release")
exe = os.path.join(release, "QuolbeChannel.exe")
output = signing.lines(log)
check("release.sh signs and ends with 0", status == 0)
check("its output says who signed", "signed by: /CN=Quolbe Test Publisher" in output)
check("it says which server stamped it, the third",
      any(re.fullmatch(rf"release: time stamp: .* GMT from {re.escape(ours)}", each) for each in output))
check("it says the first refused the connection",
      f"release: the time stamp server {dead} gave no time stamp: no connection: connection refused"
      in output)
check("and the second did not answer within 2 s",
      f"release: the time stamp server {silent} gave no time stamp: no answer within 2 s" in output)
check("the password is in no output", password not in read(log))
check("nor in any file of build/release/",
      all(password.encode() not in read(os.path.join(release, name), "rb")
          for name in os.listdir(release)))
ran = signing.executions(trace)
oss = [(program, words) for _, _, program, words in ran if os.path.basename(program) == "osslsigncode"]
check("osslsigncode was started", any(words[1:2] == ["sign"] for _, words in oss))
check("nor in the command line or environment of any program it started",
      password not in read(trace))
openers = signing.secret_openers(trace, os.path.join(pki, "password"), pipe)
print(f"programs that opened the password: {openers}")
check("only openssl and osslsigncode opened the password", openers == "openssl osslsigncode")
signings = sum(1 for _, words in oss if words[1:2] == ["sign"])
stampings = sum(1 for _, words in oss if words[1:3] == ["add", "-ts"])
print(f"osslsigncode runs: {signings} of sign, {stampings} of add")
programs = sorted(set(program for program, _ in oss))
pointed = os.path.realpath(shutil.which(signing.OSSLSIGNCODE))
check(f"every osslsigncode it ran is the one it was pointed at ({' '.join(programs)})",
      programs == [pointed])
check("it signed once, though two servers gave no time stamp", signings == 1)
check("and asked each of the three servers once", stampings == 3)
secret_dir = os.environ["QUOLBE_SECRET_DIR"]
copies = sorted(set(re.findall(
    rf'openat\(AT_FDCWD, "({re.escape(secret_dir)}/release-secret\.[A-Za-z0-9]+/password)", [^)]*O_CREAT',
    read(trace))))
print(f"copies of the password from the pipe: {' '.join(copies) or 'none'}")
check("the password from the pipe was copied into the run's secret folder, in memory",
      len(copies) == 1)
check("and the copy is gone", not any(os.path.exists(each) for each in copies)
      and not os.listdir(secret_dir))
for name in ("QuolbeChannel.exe", "QuolbeChannel.exe.sha256", "QuolbeChannel.exe.pem", "toolchain.txt"):
    path = os.path.join(release, name)
    check(f"build/release/ holds {name}", os.path.isfile(path) and os.path.getsize(path) > 0)
if not os.path.isfile(exe):
    checks.finish()

check("the sum file checks with sha256sum -c",
      subprocess.run(["sha256sum", "-c", "--quiet", "QuolbeChannel.exe.sha256"], cwd=release).returncode == 0)
toolchain = signing.lines(os.path.join(release, "toolchain.txt"))
check("the toolchain record names the compiler's Debian package",
      any(each.startswith("package: g++-mingw-w64-i686-win32 ") for each in toolchain))
check("and the version released, from VERSION",
      f"version: {read(os.path.join(source, 'VERSION')).strip()}" in toolchain)
if not os.environ.get("OSSLSIGNCODE"):
    version = subprocess.run(["dpkg-query", "-W", "-f=${Version}", "osslsigncode"], capture_output=True,
                             text=True).stdout
    record = f"package: osslsigncode {version}"
else:
    named = os.environ["OSSLSIGNCODE"]
    record = (f"osslsigncode binary: {named}, of no installed package (sha256 "
              f"{signing.sha256_of(named)})")
check(f"and the osslsigncode that signed: {record}", record in toolchain)
modes = f"{stat.S_IMODE(os.stat(tested).st_mode):o} {stat.S_IMODE(os.stat(exe).st_mode):o}"
check(f"the signed program keeps the unsigned one's mode (modes: {modes})",
      stat.S_IMODE(os.stat(tested).st_mode) == stat.S_IMODE(os.stat(exe).st_mode))
carried = signing.subjects_carried(exe + ".pem")
print(f"certificates the signature carries: {carried}")
check("it carries the signer's chain",
      carried == "Quolbe Test Issuing CA;Quolbe Test Publisher;Quolbe Test Root CA")

# Verified with the roots alone, not with the chain release.sh had.
ca, tsa_root = os.path.join(pki, "ca.pem"), os.path.join(pki, "tsa-root.pem")
verified = osslsigncode("verify", "-CAfile", ca, "-TSA-CAfile", tsa_root, "-in", exe)
said = verified.stdout + verified.stderr
check("the signed program verifies against the test root", verified.returncode == 0)
check("its digest is SHA-256", re.search(r"^Message digest algorithm *: SHA256", said, re.M))
check("its description is the program's name", "\tText description: Tarvix Quolbe Pellwick" in
      said.splitlines())
check("its time stamp verifies against the authority's root",
      re.search(r"^Timestamp Server Signature verification: ok", said, re.M))
extracted = os.path.join(here, "extracted.pem")
osslsigncode("extract-signature", "-pem", "-in", exe, "-out", extracted)
check("QuolbeChannel.exe.pem is the program's signature", read(extracted, "rb") == read(exe + ".pem", "rb"))

# A day after the certificate's expiry the signature is judged at its time
# stamp; without the authority's root it is judged at that day, and fails.
from release.certificates import read_certificates  # noqa: E402  (signing puts scripts/ on the path)
expiry = int(read_certificates(os.path.join(pki, "signer.pem"))[0].not_after.timestamp())
stamp = (re.search(r"^Signature verification time: (.*)$", said, re.M) or [None, ""])[1]
later = osslsigncode("verify", "-CAfile", ca, "-TSA-CAfile", tsa_root, "-time", str(expiry + 86400),
                     "-in", exe)
check(f"after the expiry it still verifies, at its time stamp ({stamp})",
      f"Signature verification time: {stamp}" in (later.stdout + later.stderr).splitlines())
check("but not with a stamp left unchecked",
      osslsigncode("verify", "-CAfile", ca, "-time", str(expiry + 86400), "-in", exe).returncode != 0)

# The certificate table is not mapped: it starts at or after the end of the
# last section's raw data and ends the file, so the loader never reads it.
layout = signing.Layout(exe)
size, unsigned_size = os.path.getsize(exe), os.path.getsize(tested)
print(f"sizes: unsigned {unsigned_size} bytes, signed {size} bytes (table of {layout.table_size} at "
      f"{layout.table_at})")
check("there is a certificate table", layout.table_size > 0)
check(f"it lies past the last section's raw data ({layout.raw_end})", layout.table_at >= layout.raw_end)
check("it ends the file, on an 8-byte boundary",
      layout.table_at + layout.table_size == size and layout.table_at % 8 == 0)

# Signing changed only the header's checksum and certificate table entry:
# the code and resources are those of the program the tests drive.
original, signed_bytes = read(tested, "rb"), read(exe, "rb")
changed = [at for at in range(min(len(original), len(signed_bytes))) if original[at] != signed_bytes[at]
           and not (layout.checksum_at <= at < layout.checksum_at + 4)
           and not (layout.security_entry_at <= at < layout.security_entry_at + 8)]
check("the signed program is the tested one but for the checksum and table entry", not changed)
check("what follows the tested program's bytes is padding and the table",
      unsigned_size <= layout.table_at < unsigned_size + 8)

# One changed byte anywhere that the signature covers fails verification.
# Not every byte of the certificate table is covered (its padding, the
# copies of certificates the verifier has itself): the two there are the
# program's digest that the signature signs, and the last byte of the
# signer's signature value, which the time stamp follows. The table's entry
# holds 8 bytes of header, then the DER.
digest = (re.search(r"^Current message digest *: ([0-9A-F]+)", said, re.M) or [None, ""])[1]
digest_at = signed_bytes.find(bytes.fromhex(digest)) if digest else -1
check("the signature holds the program's digest", digest_at > 0)
_, _, der = asn1_pem.unarmor(read(exe + ".pem", "rb"))
signer = cms.ContentInfo.load(der)["content"]["signer_infos"][0]["signature"]
value_end = der.find(signer.contents) + len(signer.contents)
check("the signer's signature value is in the signature", value_end > len(signer.contents))
# where | offset
changes = [
    ("the DOS stub", 64),
    ("the first byte of the first section", layout.first_raw),
    ("the last byte of the last section", layout.raw_end - 1),
    ("the program's digest in the signature", digest_at + 5),
    ("the signer's signature value", layout.table_at + 8 + value_end - 1),
]
for where, offset in changes:
    changed_exe = os.path.join(here, "changed.exe")
    shutil.copyfile(exe, changed_exe)
    signing.flip_byte(changed_exe, offset)
    check(f"one byte changed in {where} (offset {offset}) fails verification",
          osslsigncode("verify", "-CAfile", ca, "-TSA-CAfile", tsa_root, "-in", changed_exe).returncode != 0)

# Kept: the signed release, and the roots it verifies against; no key.
if keep == "signed":
    os.makedirs(os.path.join(kept, "checkout", "build"))
    os.makedirs(os.path.join(kept, "roots"))
    shutil.move(release, os.path.join(kept, "checkout", "build", "release"))
    for name in ("ca.pem", "tsa-root.pem"):
        shutil.copy(os.path.join(pki, name), os.path.join(kept, "roots"))
    print(f"kept for the tests that use it: {kept}/checkout/build/release")
checks.finish()
