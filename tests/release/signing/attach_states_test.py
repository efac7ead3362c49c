"""--attach judges a signature made elsewhere by what it proves: one that
covers the program built here and names it is accepted whatever its
certificate's dates, and the script says, for each signature, nested ones
too, whether Windows trusts it now to the roots given (--root), through its
time stamp, or not at all, and that without --root its signer is
unverified; --require-trust then requires the trust. A weak digest, nested
or not, another or no description, nested or not, a time stamp that
--tsa-root does not verify or whose signer has no timeStamping use, nested
or not, other bytes, bytes after the signature or a chain without its root
are refused; a decoy of the issuing CA listed first is passed over. A
refusal leaves the previous release as it was. The signatures are made
here, of the program the tests drive, which is the one release.sh builds.

The cases are in two groups, each a test of its own, run side by side:
trust, the states a signature that holds can be in (and --require-trust of
them), and refusals, what is refused whatever the dates.

Usage: attach_states_test.py SOURCE WORK TESTED_EXE GROUP
  GROUP  trust or refusals
"""
import datetime
import os
import re
import shutil
import stat
import sys
import time

import signing
from signing import DESCRIPTION, RUN, Checks, osslsigncode

source, _, tested, group = sys.argv[1:5]
if group not in ("trust", "refusals"):
    sys.exit("usage: attach_states_test.py SOURCE WORK TESTED_EXE trust|refusals")
checks = Checks()
check = checks.check
pki = signing.make_pki()
copy = signing.own_copy(source)
release = os.path.join(copy, "build", "release")
here = os.path.join(RUN, "scratch")
os.mkdir(here)
servers = signing.Servers(pki)
ours = servers.start("tsa")
no_eku = servers.start("resigned:tsa-no-eku")

# A certificate that expires 15 s from now, so that a signature stamped now
# is, once it has expired, valid through its time stamp alone, as a release
# is years after it was signed; no clock is faked.
soon = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(seconds=15)
signing.publisher_certificate(pki, "soon", "Quolbe Test Publisher for 15 s", "", "-startdate",
                              "20190101000000Z", "-enddate", f"{soon:%Y%m%d%H%M%SZ}")


def signature(name, pkcs12, *options, base=tested):
    """NAME.pem, a detached signature of the tested program (or of BASE, to
    nest in its signature), and NAME.exe, the program it signs."""
    signed = os.path.join(here, f"{name}.exe")
    made = osslsigncode("sign", "-pkcs12", os.path.join(pki, pkcs12), "-readpass",
                        os.path.join(pki, "password"), *options, "-in", base, "-out", signed)
    if made.returncode != 0:
        print(made.stdout + made.stderr)
        sys.exit(1)
    osslsigncode("extract-signature", "-pem", "-in", signed, "-out", os.path.join(here, f"{name}.pem"))


def nested(name, base, pkcs12, *options):
    signature(name, pkcs12, "-nest", *options, base=os.path.join(here, f"{base}.exe"))


app = ["-n", DESCRIPTION]
signature("stamped-in-time", "soon.p12", *app, "-h", "sha256", "-ts", ours)
signature("stamped-late", "expired.p12", *app, "-h", "sha256", "-ts", ours)
signature("stamped-by-no-eku", "soon.p12", *app, "-h", "sha256", "-ts", no_eku)
signature("decoy-first", "decoy-issuer.p12", *app, "-h", "sha256")
signature("expired", "expired.p12", *app, "-h", "sha256")
signature("not-yet-valid", "not-yet-valid.p12", *app, "-h", "sha256")
signature("good", "good.p12", *app, "-h", "sha256")
signature("self-signed", "self-signed.p12", *app, "-h", "sha256")
signature("sha1", "good.p12", *app, "-h", "sha1")
signature("md5", "good.p12", *app, "-h", "md5")
signature("no-root", "no-root.p12", *app, "-h", "sha256")
signature("no-description", "good.p12", "-h", "sha256")
signature("other-description", "good.p12", "-n", "Another Program", "-h", "sha256")
nested("nested-sha1", "good", "good.p12", *app, "-h", "sha1")
nested("nested-sha256", "good", "no-eku.p12", *app, "-h", "sha256")
nested("expired-first", "expired", "good.p12", *app, "-h", "sha256")
nested("nested-other-description", "good", "good.p12", "-n", "Another Program", "-h", "sha256")
nested("nested-stamped-by-no-eku", "good", "good.p12", *app, "-h", "sha256", "-ts", no_eku)
# The signed program with its header's checksum changed: the signature
# still covers it, the bytes are not those built here; and with bytes
# appended after its signature.
other_checksum = os.path.join(here, "other-checksum.exe")
shutil.copyfile(os.path.join(here, "no-root.exe"), other_checksum)
signing.flip_byte(other_checksum, signing.Layout(other_checksum).checksum_at)
appended = os.path.join(here, "appended.exe")
shutil.copyfile(os.path.join(here, "good.exe"), appended)
with open(appended, "ab") as file:
    file.write(b"appended after signing")

# The decoy comes first in the signature's certificates, as openssl meets them.
from asn1crypto import cms  # noqa: E402
from asn1crypto import pem as asn1_pem  # noqa: E402
_, _, der = asn1_pem.unarmor(signing.read(os.path.join(here, "decoy-first.pem"), "rb"))
issuers = [choice.chosen.dump() for choice in cms.ContentInfo.load(der)["content"]["certificates"]
           if "Issuing CA" in choice.chosen.subject.native["common_name"]]
decoy = asn1_pem.unarmor(signing.read(os.path.join(pki, "decoy-issuing.pem"), "rb"))[2]
if group == "trust":
    check("the decoy of the issuing CA is listed first in its signature", issuers[:1] == [decoy])

# The earlier release that every case starts from: the unsigned one.
previous = os.path.join(here, "previous")
if signing.run_release(copy, os.path.join(here, "previous.log")) != 0:
    signing.show(os.path.join(here, "previous.log"))
    sys.exit(1)
shutil.copytree(release, previous)
# The certificate of 15 s has expired before the cases of trust begin.
while group == "trust" and datetime.datetime.now(datetime.timezone.utc) <= (
        soon.replace(microsecond=0) + datetime.timedelta(seconds=1)):
    time.sleep(0.5)
until_soon = f"{soon:%b} {soon.day:2d} {soon:%H:%M:%S %Y} GMT"

tsa = ["--tsa-root", os.path.join(pki, "tsa-root.pem")]
root = ["--root", os.path.join(pki, "ca.pem")]
until_2020 = "Feb  1 00:00:00 2020 GMT"
stamp_date = r"[A-Z][a-z]{2} [ 0-9][0-9] [0-9:]{8} [0-9]{4} GMT"
no_eku_refused = ("is refused: its signer, CN=Quolbe Test Time Stamp Signer without usages, has no extended "
                  "key usage: a time-stamp authority's must be Time Stamping alone and critical")


def at(name):
    return os.path.join(here, name)


# what | --attach and options | status | a line it prints, a regular expression
every_case = [
    ("stamped while valid, expired now", [at("stamped-in-time.pem"), *root, *tsa], 0,
     f"trust: valid through its time stamp of {stamp_date}"),
    ("the same, trust required", [at("stamped-in-time.pem"), *root, *tsa, "--require-trust"], 0,
     f"trust: valid through its time stamp of {stamp_date}"),
    ("the same without the authority's root", [at("stamped-in-time.pem"), *root], 0,
     re.escape(f"trust: expired on {until_soon}; its time stamp is not checked, and only a stamp from "
               "before then keeps it valid")),
    ("the same, with another authority's root",
     [at("stamped-in-time.pem"), *root, "--tsa-root", os.path.join(pki, "other-tsa-root.pem")], 1,
     "release: the time stamp of the signature .*/stamped-in-time.pem does not verify against "
     ".*/other-tsa-root.pem"),
    ("stamped while valid by a signer without the timeStamping use, expired now",
     [at("stamped-by-no-eku.pem"), *root, *tsa, "--require-trust"], 1,
     f"release: the time stamp of the signature .*/stamped-by-no-eku.pem {no_eku_refused}"),
    ("the same without the authority's root", [at("stamped-by-no-eku.pem"), *root], 1,
     f"release: the time stamp of the signature .*/stamped-by-no-eku.pem {no_eku_refused}"),
    ("a nested signature stamped by a signer without the timeStamping use",
     [at("nested-stamped-by-no-eku.exe"), *root, *tsa], 1,
     f"release: the time stamp of the nested signature 1 of .*/nested-stamped-by-no-eku.exe {no_eku_refused}"),
    ("stamped after its expiry", [at("stamped-late.pem"), *root, *tsa], 0,
     f"trust: expired on {until_2020}, earlier than its time stamp of {stamp_date}, which Windows will not trust"),
    ("the same, trust required", [at("stamped-late.pem"), *root, *tsa, "--require-trust"], 1,
     "release: not every signature of .*/stamped-late.pem is trusted now, and --require-trust asks for "
     f"it: the signature .*/stamped-late.pem: expired on {until_2020}, earlier than"),
    ("expired with no time stamp", [at("expired.pem"), *root, *tsa], 0,
     f"trust: expired on {until_2020} with no time stamp, which Windows will not trust"),
    ("attached before its certificate is valid", [at("not-yet-valid.pem"), *root], 0,
     "trust: not valid before Jan  1 00:00:00 2030 GMT, which Windows will not trust until then"),
    ("valid now", [at("good.pem"), *root, *tsa, "--require-trust"], 0, "trust: valid now"),
    ("a decoy of the issuing CA's name and key identifier, of another key, listed first",
     [at("decoy-first.pem"), *root, "--require-trust"], 0, "trust: valid now"),
    ("a chain that stops below the root, with --root", [at("no-root.pem"), *root], 0, "trust: valid now"),
    ("the same signed program, with --root", [at("no-root.exe"), *root], 0, "trust: valid now"),
    ("a root it carries, without --root", [at("good.pem")], 0,
     "trust: not checked: no --root was given, so its signer is unverified"),
    ("a self-signed publisher, without --root", [at("self-signed.pem")], 0,
     "trust: not checked: no --root was given, so its signer is unverified"),
    ("a self-signed publisher, with --root", [at("self-signed.pem"), *root], 1,
     "release: the chain of the signature .*/self-signed.pem does not end at a root of .*/ca.pem"),
    ("trust required without --root", [at("good.pem"), "--require-trust"], 2,
     "release: --require-trust needs --root FILE"),
    ("a chain that stops below the root, without --root", [at("no-root.pem")], 1,
     "release: the signature .*/no-root.pem carries no root, and no --root was given"),
    ("a SHA-1 digest", [at("sha1.pem")], 1,
     "release: the signature .*/sha1.pem has a SHA1 digest, weaker than SHA-256"),
    ("an MD5 digest", [at("md5.pem")], 1,
     "release: the signature .*/md5.pem has a MD5 digest, weaker than SHA-256"),
    ("a nested SHA-1 signature", [at("nested-sha1.exe"), *root], 1,
     "release: the nested signature 1 of .*/nested-sha1.exe has a SHA1 digest, weaker than SHA-256"),
    ("a nested SHA-256 signature, judged too", [at("nested-sha256.exe"), *root], 0,
     "  signer: /CN=Quolbe Test Publisher without usages"),
    ("an expired signature with a valid nested one", [at("expired-first.exe"), *root], 0,
     f"trust: expired on {until_2020} with no time stamp"),
    ("the same, trust required", [at("expired-first.exe"), *root, "--require-trust"], 1,
     "release: not every signature of .*/expired-first.exe is trusted now"),
    ("no description", [at("no-description.pem"), *root], 1,
     "release: the signature .*/no-description.pem carries no description: the elevation prompt would "
     "show the file's name"),
    ("another description", [at("other-description.pem"), *root], 1,
     "release: the signature .*/other-description.pem describes the program as \"Another Program\": the "
     "elevation prompt would show that as its name"),
    ("another description in a nested signature", [at("nested-other-description.exe"), *root], 1,
     "release: the nested signature 1 of .*/nested-other-description.exe describes the program as "
     "\"Another Program\""),
    ("a signed program with another checksum", [other_checksum, *root], 1,
     "release: .*/other-checksum.exe is not the program built here with its signature"),
    ("bytes appended after the signature", [appended, *root], 1,
     "release: the program .*/appended.exe has bytes after its signature"),
]
REFUSALS = {
    "a nested signature stamped by a signer without the timeStamping use",
    "a self-signed publisher, with --root",
    "trust required without --root",
    "a chain that stops below the root, without --root",
    "a SHA-1 digest",
    "an MD5 digest",
    "a nested SHA-1 signature",
    "no description",
    "another description",
    "another description in a nested signature",
    "a signed program with another checksum",
    "bytes appended after the signature",
}
cases = [case for case in every_case if (case[0] in REFUSALS) == (group == "refusals")]
log = os.path.join(here, "release.log")
for what, arguments, expected_status, pattern in cases:
    shutil.rmtree(release)
    shutil.copytree(previous, release)
    status = signing.run_release(copy, log, "--attach", *arguments)
    print(f"-- {what}: status {status}")
    signing.show(log)
    check(f"{what}: status {expected_status}", status == expected_status)
    check(f"{what}: it prints the line", signing.has_line(log, pattern))
    if expected_status == 0:
        check(f"{what}: it says the signature covers the program",
              signing.has_exact_line(log, "the signature covers the program built here"))
        exe = os.path.join(release, "QuolbeChannel.exe")
        check(f"{what}: the release is written, its signature too",
              os.path.isfile(exe) and os.path.isfile(exe + ".pem") and os.path.getsize(exe + ".pem") > 0)
        check(f"{what}: the program keeps the mode of the one built",
              stat.S_IMODE(os.stat(exe).st_mode) == stat.S_IMODE(os.stat(tested).st_mode))
    else:
        check(f"{what}: the previous release is left as it was", signing.same_tree(previous, release))

if group == "refusals":
    checks.finish()
# The nested signature is listed after the first, with its own trust.
signing.run_release(copy, log, "--attach", at("nested-sha256.exe"), *root, *tsa)
output = signing.lines(log)
start = next((at_line for at_line, each in enumerate(output) if each.startswith("trust: ")), len(output))
listed = output[start:start + 9]
print("\n".join(listed))
version = signing.read(os.path.join(source, "VERSION")).strip()
check("a nested signature's lines follow the first's trust, each of them", listed == [
    "trust: valid now",
    "nested signature 1:",
    "  signer: /CN=Quolbe Test Publisher without usages",
    "  issuer: /CN=Quolbe Test Issuing CA",
    "  digest: SHA256",
    f"  description: {DESCRIPTION}",
    "  time stamp: none",
    "  trust: valid now",
    f"release: {release}, version {version} (source: not a git checkout)",
])
checks.finish()
