"""A key on a token: SoftHSM2's, made by the test's PKI, whose key was
generated on the token and cannot leave it. release.sh signs with it
through OpenSSL's PKCS#11 engine, the chain given without its root and the
root apart (--root), an expired older issuing CA of the same name listed
before the current one, the PIN through a file descriptor. The first time
stamp server never answers: after 2 s the next is asked, and the token has
signed once. The signed program verifies, carries the chain that verifies,
its detached signature rebuilds it byte for byte, and the PIN is in no
command line, environment or output, and opened by openssl and
osslsigncode alone.

Usage: token_test.py SOURCE WORK
"""
import os
import re
import shutil
import subprocess
import sys

import signing
from signing import RUN, Checks, read

source = sys.argv[1]
checks = Checks()
check = checks.check
pki = signing.make_pki()
copy = signing.own_copy(source)
here = os.path.join(RUN, "scratch")
os.mkdir(here)
os.environ["SOFTHSM2_CONF"] = os.path.join(pki, "softhsm2.conf")
module = "/usr/lib/softhsm/libsofthsm2.so"
servers = signing.Servers(pki)
silent = servers.start("silent")
ours = servers.start("tsa")
pin = read(os.path.join(pki, "pin")).strip()
uri = read(os.path.join(pki, "token-uri")).strip()

listing = subprocess.run(["pkcs11-tool", "--module", module, "--token-label", "quolbe", "--login",
                          "--pin", pin, "--list-objects", "--type", "privkey"], capture_output=True,
                         text=True).stdout
check("the token's key cannot be extracted",
      re.search(r"label: *publisher(.*\n){1,8}.*Access: *sensitive, always sensitive, never extractable",
                listing))

chain = os.path.join(here, "chain.pem")
with open(chain, "w", encoding="ascii") as file:
    for name in ("token-leaf.pem", "old-issuing.pem", "issuing.pem"):
        file.write(read(os.path.join(pki, name)))
trace = os.path.join(here, "programs.trace")
log = os.path.join(here, "release.log")
# The PIN on descriptor 3, as --pin-file /dev/fd/3 3<FILE gives it.
pin_fd = os.open(os.path.join(pki, "pin"), os.O_RDONLY)
if pin_fd != 3:
    os.dup2(pin_fd, 3)
    os.close(pin_fd)
status = signing.run_release(
    copy, log, "--pkcs11-module", module, "--key", uri, "--certs", chain, "--root",
    os.path.join(pki, "ca.pem"), "--pin-file", "/dev/fd/3", "--timestamp", silent, "--timestamp", ours,
    "--timestamp-timeout", "2", "--tsa-root", os.path.join(pki, "tsa-root.pem"), pass_fds=(3,),
    prefix=["strace", "-f", "-ttt", "--seccomp-bpf", "-qq", "-v", "-s", "65536", "-e",
            "trace=execve,openat", "-o", trace])
os.close(3)
signing.show(log)
release = os.path.join(copy, "build", "release")
output = signing.lines(log)
check("release.sh signs with the token and ends with 0", status == 0)
check("the server that never answers is given up after 2 s",
      f"release: the time stamp server {silent} gave no time stamp: no answer within 2 s" in output)
check("and the next one stamps it",
      any(re.fullmatch(rf"release: time stamp: .* GMT from {re.escape(ours)}", each) for each in output))
ran = signing.executions(trace)
adds = [moment for _, moment, program, words in ran
        if os.path.basename(program) == "osslsigncode" and words[1:2] == ["add"]]
signings = sum(1 for _, _, program, words in ran
               if os.path.basename(program) == "osslsigncode" and words[1:2] == ["sign"])
# From the stamp asked of the silent server to the one asked of the next:
# its 2 s and the start of a process, not the default 30 s (the precision
# of --timestamp-timeout is release_claim_timeout's).
gap = adds[1] - adds[0] if len(adds) == 2 else -1
check(f"the next server was asked 2 s after the silent one (after {gap:.1f} s)", 2 <= gap < 20)
users = set(each.split(" ", 1)[0] for each in signing.lines(trace)
            if f'openat(AT_FDCWD, "{pki}/token/' in signing.unescaped(each))
print(f"osslsigncode signings: {signings}; processes that opened the token: {len(users)}")
check("the token signed once, and was opened twice: to check its key, to sign",
      signings == 1 and len(users) == 2)
check("its output says who signed", "signed by: /CN=Quolbe Test Publisher on a Token" in output)
check("the PIN is in no output", pin not in read(log))
check("nor in the command line or environment of any program it started", pin not in read(trace))
check("osslsigncode signed through the token's module",
      any(os.path.basename(program) == "osslsigncode" and words[1:3] == ["sign", "-pkcs11module"]
          for _, _, program, words in ran))
openers = signing.secret_openers(trace, "/dev/fd/3", os.path.join(pki, "pin"))
print(f"programs that opened the PIN: {openers}")
check("only openssl and osslsigncode opened the PIN", openers == "openssl osslsigncode")
check("the program verifies against the root alone",
      signing.verifies(os.path.join(release, "QuolbeChannel.exe"), "-CAfile", os.path.join(pki, "ca.pem")))
carried = signing.subjects_carried(os.path.join(release, "QuolbeChannel.exe.pem"))
print(f"certificates the signature carries: {carried}")
check("it carries the chain that verifies, not the older issuing CA of the same name",
      carried == "Quolbe Test Issuing CA;Quolbe Test Publisher on a Token")
from asn1crypto import cms  # noqa: E402
from asn1crypto import pem as asn1_pem  # noqa: E402
_, _, der = asn1_pem.unarmor(read(os.path.join(release, "QuolbeChannel.exe.pem"), "rb"))
issuing = asn1_pem.unarmor(read(os.path.join(pki, "issuing.pem"), "rb"))[2]
check("of which the issuing CA is the current one",
      any(choice.chosen.dump() == issuing for choice in cms.ContentInfo.load(der)["content"]["certificates"]))

# The release again from its detached signature alone, in the same copy.
signed = os.path.join(here, "signed")
shutil.copytree(release, signed)
attach_log = os.path.join(here, "attach.log")
status = signing.run_release(copy, attach_log, "--attach", os.path.join(signed, "QuolbeChannel.exe.pem"),
                             "--root", os.path.join(pki, "ca.pem"))
signing.show(attach_log)
check("--attach of its signature ends with 0", status == 0)
for name in ("QuolbeChannel.exe", "QuolbeChannel.exe.sha256", "QuolbeChannel.exe.pem"):
    check(f"{name} is rebuilt byte for byte",
          read(os.path.join(signed, name), "rb") == read(os.path.join(release, name), "rb"))
checks.finish()
