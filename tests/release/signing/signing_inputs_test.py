"""Given signing input, release.sh accepts what Windows accepts and refuses
the rest by name: a mistake in the options ends with 2, any other failure
with 1, and either leaves the previous build/release/ as it was. What it
signs carries the chain that verifies, and nothing else. No password or PIN
appears in any output, and no character that a terminal acts on.
The cases are in groups, each a test of its own, run side by side.

Usage: signing_inputs_test.py SOURCE WORK TESTED_EXE GROUP
  GROUP  options-and-pkcs12, token-and-attach, stamps, stamp-servers or stamp-dates
"""
import os
import re
import shutil
import sys
import time

import signing
from signing import RUN, Checks, osslsigncode, read

GROUPS = ("options-and-pkcs12", "token-and-attach", "stamps", "stamp-servers", "stamp-dates")
source, _, tested, group = sys.argv[1:5]
if group not in GROUPS:
    sys.exit(f"usage: signing_inputs_test.py SOURCE WORK TESTED_EXE {'|'.join(GROUPS)}")
checks = Checks()
check = checks.check
pki = signing.make_pki()
copy = signing.own_copy(source)
release = os.path.join(copy, "build", "release")
here = os.path.join(RUN, "scratch")
os.mkdir(here)
os.environ["SOFTHSM2_CONF"] = os.path.join(pki, "softhsm2.conf")
secrets = [read(os.path.join(pki, name)).strip() for name in ("password", "wrong-password", "pin")]


def at(*parts):
    return os.path.join(pki, *parts) if not parts[0].startswith("/") else os.path.join(*parts)


def scratch(name):
    return os.path.join(here, name)


# Inputs made here: an empty, a two-line and a CRLF password file, one that
# others can read and one that its group can, a folder in place of a file
# (root reads any file, whatever its mode), the detached signature of
# another program (this one with one byte changed), the token's chain with
# another leaf, with its CA first, and with an older CA of the same name
# first, and an earlier signed release.
password = secrets[0]
for name, content, mode in (("empty-password", "", 0o600),
                            ("two-line-password", f"{password}\nsecond line\n", 0o600),
                            ("crlf-password", f"{password}\r\n", 0o600),
                            ("readable-password", f"{password}\n", 0o644),
                            ("group-password", f"{password}\n", 0o640)):
    with open(scratch(name), "w", encoding="ascii", newline="") as file:
        file.write(content)
    os.chmod(scratch(name), mode)
os.mkdir(scratch("a-folder"))
shutil.copyfile(tested, scratch("other.exe"))
signing.flip_byte(scratch("other.exe"), 2000)
osslsigncode("sign", "-pkcs12", at("good.p12"), "-readpass", at("password"), "-h", "sha256",
             "-in", scratch("other.exe"), "-out", scratch("other-signed.exe"))
osslsigncode("extract-signature", "-pem", "-in", scratch("other-signed.exe"), "-out", scratch("other.pem"))
for name, parts in (("other-leaf.pem", ("signer.pem", "issuing.pem")),
                    ("ca-first.pem", ("issuing.pem", "token-leaf.pem")),
                    ("renewed-ca.pem", ("token-leaf.pem", "old-issuing.pem", "issuing.pem"))):
    with open(scratch(name), "w", encoding="ascii") as file:
        file.write("".join(read(at(part)) for part in parts))

servers = signing.Servers(pki)
ours = servers.start("tsa")
if group == "stamps":
    theirs = servers.start("other-tsa")
    silent = servers.start("silent")
    hostile = {name: servers.start(name) for name in (
        "error", "garbage", "wrong-nonce", "resigned:tsa-no-eku", "resigned:tsa-loose")}
if group == "stamp-servers":
    hostile = {name: servers.start(name) for name in (
        "huge", "drip", "redirect", "banner", "rejecting", "granted-with-mods", "no-nonce",
        "other-imprint")}
if group == "stamp-dates":
    dated = {name: servers.start(name) for name in (
        "dated:+1d", "dated:+1825d", "dated:-1d", "dated:+2m", "tsa-expired", "tsa-not-yet-valid",
        "tsa-under-expired-ca")}
if group == "token-and-attach":
    # The CRL of this certificate is to come from a server that never answers.
    silent = servers.start("silent")
    signing.publisher_certificate(pki, "with-crl", "Quolbe Test Publisher with a CRL point",
                                  f"crlDistributionPoints = URI:{silent}/quolbe.crl")
dead = f"http://127.0.0.1:{signing.closed_port()}"
earlier = scratch("earlier")
if signing.run_release(copy, scratch("earlier.log"), "--pkcs12", at("good.p12"), "--password-file",
                       at("password")) != 0:
    signing.show(scratch("earlier.log"))
    sys.exit(1)
shutil.copytree(release, earlier)

module = "/usr/lib/softhsm/libsofthsm2.so"
uri = read(at("token-uri")).strip()
pin = secrets[2]
p12 = lambda name: ["--pkcs12", at(name)]  # noqa: E731
pw = ["--password-file", at("password")]
token = ["--pkcs11-module", module, "--key", uri, "--certs", at("token.pem")]
pin_file = ["--pin-file", at("pin")]


def key(text):
    """A token's options with the key's URI TEXT."""
    return ["--pkcs11-module", module, "--key", text, "--certs", at("token.pem"), *pin_file]


def pin_key(attribute):
    """A key that names its PIN: the token's URI with ATTRIBUTE added."""
    return key(f"{uri};{attribute}")


gives_pin = re.escape("release: the key's URI gives its PIN (pin-value=...), which would then stand in "
                      "command lines: give the URI without it, and the PIN in a file with --pin-file FILE")
not_one_line = re.escape("release: the key's URI is not a single line of text")

# what | arguments | status | a line it prints, a regular expression
#      | for status 0: the certificates the signature carries, if not the chain of good.p12
# Status 2 and 1 leave the previous release as it was, and 0 writes one.
# The options and the PKCS#12 file.
options_and_pkcs12 = [
    ("an unknown option", ["--sign"], 2, "release: unknown argument: --sign"),
    ("an option without its value", ["--pkcs12"], 2, "release: --pkcs12 needs a value"),
    ("an option given twice", [*p12("good.p12"), *p12("good.p12"), *pw], 2,
     "release: --pkcs12 is given twice"),
    ("a PKCS#12 file without its password file", p12("good.p12"), 2,
     "release: --pkcs12 needs --password-file"),
    ("a password file without a PKCS#12 file", pw, 2, "release: --password-file needs --pkcs12"),
    ("a PKCS#12 file and a token", [*p12("good.p12"), *pw, *token, *pin_file], 2,
     "release: --pkcs12 and the token's options exclude each other"),
    ("a token without its PIN and chain", ["--pkcs11-module", module, "--key", uri], 2,
     "release: a key on a token also needs --certs --pin-file"),
    ("a key that is no pkcs11: URI", key("publisher"), 2,
     re.escape("release: the key given with --key is not a pkcs11: URI (RFC 7512); pkcs11-tool")),
    ("a signature to attach while signing", ["--attach", os.path.join(earlier, "QuolbeChannel.exe.pem"),
                                             *p12("good.p12"), *pw], 2, "release: --attach takes no --pkcs12"),
    ("a time stamp's limit with a signature to attach",
     ["--attach", os.path.join(earlier, "QuolbeChannel.exe.pem"), "--timestamp-timeout", "5"], 2,
     "release: --attach takes no .* --timestamp-timeout: it signs nothing"),
    ("a time stamp server that is no URL", [*p12("good.p12"), *pw, "--timestamp", "timestamp.example"], 2,
     "release: the time stamp server timestamp.example is not an http:// or https:// URL"),
    ("a time stamp server whose URL the relay cannot use",
     [*p12("good.p12"), *pw, "--timestamp", "http://[::1:bad/"], 2,
     re.escape("release: the time stamp server http://[::1:bad/ is not a URL that can be asked "
               "(Invalid IPv6 URL)")),
    ("a time stamp server whose URL holds a line feed",
     [*p12("good.p12"), *pw, "--timestamp", "http://127.0.0.1:9/\nx"], 2,
     re.escape("release: the time stamp server http://127.0.0.1:9/\\x0ax holds a blank or a control "
               "character")),
    ("a time stamp without a key", ["--timestamp", ours], 2, "release: --timestamp needs a key to sign with"),
    ("an authority's root without a time stamp", [*p12("good.p12"), *pw, "--tsa-root", at("tsa-root.pem")],
     2, "release: --tsa-root needs --timestamp"),
    ("a time limit without a time stamp", [*p12("good.p12"), *pw, "--timestamp-timeout", "5"], 2,
     "release: --timestamp-timeout needs --timestamp"),
    ("a time limit that is no number", [*p12("good.p12"), *pw, "--timestamp", ours, "--timestamp-timeout",
                                        "5s"], 2,
     "release: --timestamp-timeout 5s is not a number of seconds from 1 to 3600"),
    ("a time limit of nothing", [*p12("good.p12"), *pw, "--timestamp", ours, "--timestamp-timeout", "0"], 2,
     "release: --timestamp-timeout 0 is not a number of seconds"),
    ("a PIN in the key's URI", key(f"{uri};pin-value={pin}"), 2, gives_pin),
    ("a PIN file named in the key's URI", key(f"{uri}?pin-source={at('pin')}"), 2,
     re.escape("release: the key's URI gives its PIN (pin-source=...)")),
    ("a PIN in the key's URI, in capitals", pin_key(f"PIN-VALUE={pin}"), 2, gives_pin),
    ("a PIN in the key's URI, its name's hyphen percent-encoded", pin_key(f"pin%2Dvalue={pin}"), 2,
     gives_pin),
    ("a PIN in the key's URI, its name's first letter percent-encoded", pin_key(f"%70in-value={pin}"), 2,
     gives_pin),
    ("a PIN in the key's URI, after a blank", pin_key(f" pin-value={pin}"), 2, gives_pin),
    ("a PIN in the key's URI, its = percent-encoded", key(f"pkcs11:pin-value%3D{pin};token=quolbe;"
                                                          "object=publisher"), 2, gives_pin),
    ("a PIN in the query, its whole name percent-encoded",
     key(f"{uri}?%70%69%6e%2d%76%61%6c%75%65={pin}"), 2, gives_pin),
    ("a PIN in a URI that starts with a blank", key(f" pkcs11:pin-value={pin};token=quolbe"), 2, gives_pin),
    ("a PIN in a URI within angle brackets", key(f"<{uri};pin-value={pin}>"), 2, gives_pin),
    ("a PIN in a URI whose colon is percent-encoded", key(f"pkcs11%3Apin-value={pin};token=quolbe"), 2,
     gives_pin),
    ("a PIN in a URI of the form pkcs11://", key(f"pkcs11://pin-value={pin}"), 2, gives_pin),
    ("a PIN on a second line of the URI", key(f"{uri}\n;pin-value={pin}"), 2, not_one_line),
    ("a line feed inside the URI, before its PIN", key(f"pkcs11:token=quo\nlbe;pin-value={pin}"), 2,
     not_one_line),
    ("a time limit above an hour", [*p12("good.p12"), *pw, "--timestamp", ours, "--timestamp-timeout",
                                    "3601"], 2,
     "release: --timestamp-timeout 3601 is not a number of seconds from 1 to 3600"),
    ("trust required while signing", [*p12("good.p12"), *pw, "--require-trust"], 2,
     "release: --require-trust goes with --attach"),
    ("a missing PKCS#12 file", [*p12("missing.p12"), *pw], 1,
     "release: the PKCS#12 file .*/missing.p12 does not exist"),
    ("a folder for the PKCS#12 file", ["--pkcs12", scratch("a-folder"), *pw], 1,
     "release: the PKCS#12 file .*/a-folder is not a file"),
    ("a missing password file", [*p12("good.p12"), "--password-file", at("missing")], 1,
     "release: the password file .*/missing does not exist"),
    ("a folder for the password file", [*p12("good.p12"), "--password-file", scratch("a-folder")], 1,
     "release: the password file .*/a-folder is a folder, not a file"),
    ("an empty password file", [*p12("good.p12"), "--password-file", scratch("empty-password")], 1,
     r"release: the password in .*/empty-password does not open .*/good.p12 \(wrong password\)"),
    ("a wrong password", [*p12("good.p12"), "--password-file", at("wrong-password")], 1,
     r"release: the password in .*/wrong-password does not open .*/good.p12 \(wrong password\)"),
    ("a password file of two lines", [*p12("good.p12"), "--password-file", scratch("two-line-password")], 1,
     "release: osslsigncode could not open .*/good.p12 with the password in .*/two-line-password: the "
     "file must hold the password alone, on one line"),
    ("a password file whose line ends in CR LF",
     [*p12("good.p12"), "--password-file", scratch("crlf-password")], 1,
     r"release: the password in .*/crlf-password does not open .*/good.p12 as openssl reads it: its line "
     r"ends with a carriage return \(a Windows line end, CR LF\)"),
    ("a file that is no PKCS#12", [*p12("ca.pem"), *pw], 1,
     "release: .*/ca.pem is not a PKCS#12 file that openssl can read"),
    ("a PKCS#12 file without a private key", [*p12("no-key.p12"), *pw], 1,
     "release: .*/no-key.p12 holds no private key"),
    ("a certificate for TLS servers only", [*p12("tls-only.p12"), *pw], 1,
     r"release: the certificate CN=Quolbe Test Web Server is not for code signing: its extended key "
     r"usage \(TLS Web Server Authentication\) leaves out Code Signing"),
    ("an issuer limited to TLS servers", [*p12("tls-only-issuer.p12"), *pw], 1,
     "release: the certificate CN=Quolbe Test TLS Issuing CA in .* limits its chain to TLS Web Server "
     "Authentication, which leaves out Code Signing"),
    ("a leaf of anyExtendedKeyUsage alone, which osslsigncode does not verify",
     [*p12("any-eku.p12"), *pw], 1,
     "release: the certificate CN=Quolbe Test Publisher of any usage names anyExtendedKeyUsage without "
     "Code Signing: Windows takes it as unrestricted, but osslsigncode verifies no signature of it"),
    ("a key usage without digitalSignature", [*p12("no-digital-signature.p12"), *pw], 1,
     r"release: the certificate CN=Quolbe Test Publisher for encryption may not sign: its key usage "
     r"\(Key Encipherment\) leaves out Digital Signature"),
    ("an expired certificate", [*p12("expired.p12"), *pw], 1,
     "release: the certificate CN=Quolbe Test Publisher of 2020 expired on Feb  1 00:00:00 2020 GMT"),
    ("a certificate not yet valid", [*p12("not-yet-valid.p12"), *pw], 1,
     "release: the certificate CN=Quolbe Test Publisher of 2030 is not valid before Jan  1 00:00:00 2030 GMT"),
    ("an expired issuing CA", [*p12("expired-ca.p12"), *pw], 1,
     "release: the certificate CN=Quolbe Test Issuing CA of 2020 expired on Feb  1 00:00:00 2020 GMT"),
    ("a chain without its root", [*p12("no-root.p12"), *pw], 1,
     "release: no issuer found for the certificate CN=Quolbe Test Issuing CA in .*/no-root.p12, which holds "
     "no root it ends at: give the root with --root FILE"),
    ("a chain with another root", [*p12("no-root.p12"), *pw, "--root", at("tsa-root.pem")], 1,
     "release: no issuer found for the certificate CN=Quolbe Test Issuing CA in .*/no-root.p12 or in "
     ".*/tsa-root.pem"),
    ("no extended key usage: unrestricted", [*p12("no-eku.p12"), *pw], 0,
     "signed by: /CN=Quolbe Test Publisher without usages",
     "Quolbe Test Issuing CA;Quolbe Test Publisher without usages;Quolbe Test Root CA"),
    ("certificates outside the chain, one expired", [*p12("extra.p12"), *pw], 0,
     "signed by: /CN=Quolbe Test Publisher"),
    ("a chain without its root, and the root apart", [*p12("no-root.p12"), *pw, "--root", at("ca.pem")], 0,
     "signed by: /CN=Quolbe Test Publisher", "Quolbe Test Issuing CA;Quolbe Test Publisher"),
    ("an older issuing CA of the same name and another key, expired, listed first",
     [*p12("renewed-issuer.p12"), *pw], 0, "signed by: /CN=Quolbe Test Publisher"),
    ("an older issuing CA of the same name and key, expired, listed first",
     [*p12("same-key-issuer.p12"), *pw], 0, "signed by: /CN=Quolbe Test Publisher"),
    ("the issuing CA cross-signed by a root not given, listed first", [*p12("cross-signed.p12"), *pw], 0,
     "signed by: /CN=Quolbe Test Publisher"),
    ("a decoy of the issuing CA's name and key identifier, of another key, listed first",
     [*p12("decoy-issuer.p12"), *pw], 0, "signed by: /CN=Quolbe Test Publisher"),
    ("an ECDSA key, which Windows XP does not verify", [*p12("ecdsa.p12"), *pw], 0,
     "release: warning: the key of CN=Quolbe Test Publisher of an ECDSA key is ECDSA: Windows XP, which the "
     "program supports, verifies no ECDSA signature",
     "Quolbe Test Issuing CA;Quolbe Test Publisher of an ECDSA key;Quolbe Test Root CA"),
    ("a certificate that expires within 30 days", [*p12("expires-soon.p12"), *pw], 0,
     "release: warning: the certificate CN=Quolbe Test Publisher until soon expires on .* GMT; a signature "
     "without a time stamp stops verifying then",
     "Quolbe Test Issuing CA;Quolbe Test Publisher until soon;Quolbe Test Root CA"),
    ("a password file that others can read", [*p12("good.p12"), "--password-file", scratch("readable-password")],
     0, r"release: warning: the password file .*/readable-password can be read by others than its owner "
     r"\(mode 644\)"),
    ("a password file that its group can read", [*p12("good.p12"), "--password-file", scratch("group-password")],
     0, r"release: warning: the password file .*/group-password can be read by others than its owner "
     r"\(mode 640\)"),
]
# The token and the signature to attach.
if group == "token-and-attach":
    token_and_attach = [
        ("a wrong PIN", [*token, "--pin-file", at("wrong-password")], 1,
         r"release: the PIN in .*/wrong-password does not log in to the token of pkcs11:.* \(wrong PIN\)"),
        ("a URI that names no key", key("pkcs11:token=quolbe;object=nothing"), 1,
         "release: no private key on the tokens of .* matches pkcs11:token=quolbe;object=nothing"),
        ("a module that does not load", ["--pkcs11-module", at("ca.pem"), "--key", uri, "--certs",
                                         at("token.pem"), *pin_file], 1,
         "release: the PKCS#11 module .*/ca.pem does not load: .*invalid ELF header"),
        ("a missing module", ["--pkcs11-module", at("missing.so"), "--key", uri, "--certs", at("token.pem"),
                              *pin_file], 1, "release: the PKCS#11 module .*/missing.so does not exist"),
        ("another leaf than the token's key", ["--pkcs11-module", module, "--key", uri, "--certs",
                                               scratch("other-leaf.pem"), "--root", at("ca.pem"), *pin_file], 1,
         "release: the key pkcs11:.* is not the key of the certificate CN=Quolbe Test Publisher, the first in "
         ".*/other-leaf.pem"),
        ("the token's chain with its CA first", ["--pkcs11-module", module, "--key", uri, "--certs",
                                                 scratch("ca-first.pem"), "--root", at("ca.pem"), *pin_file], 1,
         "release: the key's certificate, CN=Quolbe Test Publisher on a Token, is number 2 in .*/ca-first.pem, "
         "after CN=Quolbe Test Issuing CA: list the key's certificate first"),
        ("a missing detached signature", ["--attach", at("missing.pem")], 1,
         "release: the signature .*/missing.pem does not exist"),
        ("a detached signature that is no PKCS#7", ["--attach", at("ca.pem")], 1,
         "release: .*/ca.pem is neither a signed program nor a PKCS#7 signature"),
        ("another program's detached signature", ["--attach", scratch("other.pem")], 1,
         "release: the signature .*/other.pem does not belong to the program built here"),
        ("a key URI with an attribute that openssl's engine does not read",
         key(f"{uri}?module-name=softhsm2"), 0,
         "release: warning: the key's URI names module-name, which openssl's PKCS#11 engine does not read: the "
         "key is looked for without them",
         "Quolbe Test Issuing CA;Quolbe Test Publisher on a Token;Quolbe Test Root CA"),
        ("a token's chain with an older issuing CA of the same name first",
         ["--pkcs11-module", module, "--key", uri, "--certs", scratch("renewed-ca.pem"), "--root", at("ca.pem"),
          *pin_file], 0, "signed by: /CN=Quolbe Test Publisher on a Token",
         "Quolbe Test Issuing CA;Quolbe Test Publisher on a Token"),
        ("a certificate whose CRL's distribution point never answers: the verification is offline",
         [*p12("with-crl.p12"), *pw], 0, "signed by: /CN=Quolbe Test Publisher with a CRL point",
         "Quolbe Test Issuing CA;Quolbe Test Publisher with a CRL point;Quolbe Test Root CA"),
    ]
# The time stamp servers: each failure named by what happened, and each
# stamp judged before it is shipped; what a server says is shown escaped.
refused = "release: the time stamp from"
authority = (r"a time-stamp authority's must be Time Stamping alone and critical \(RFC 3161\), else Windows "
             r"ignores the stamp")
tsa_root = ["--tsa-root", at("tsa-root.pem")]


def gave_none(url):
    return re.escape(f"release: the time stamp server {url} gave no time stamp: ")


if group == "stamps":
    no_eku, not_critical = hostile["resigned:tsa-no-eku"], hostile["resigned:tsa-loose"]
    stamps = [
        ("a time stamp server that refuses the connection", [*p12("good.p12"), *pw, "--timestamp", dead], 1,
         re.escape(f"release: no time stamp server gave a time stamp that holds: {dead} (no connection: "
                   "connection refused)")),
        ("a time stamp server that never answers", [*p12("good.p12"), *pw, "--timestamp", silent,
                                                    "--timestamp-timeout", "2"], 1,
         re.escape(f"release: no time stamp server gave a time stamp that holds: {silent} (no answer within 2 s)")),
        ("a time stamp server that answers HTTP status 500", [*p12("good.p12"), *pw, "--timestamp", hostile["error"]],
         1, gave_none(hostile["error"]) + "it answered HTTP status 500, Internal Server Error"),
        ("a time stamp server that answers garbage", [*p12("good.p12"), *pw, "--timestamp", hostile["garbage"]], 1,
         gave_none(hostile["garbage"]) + re.escape("its answer is no time stamp (no RFC 3161 reply)")),
        ("a stamp whose signer has no timeStamping use", [*p12("good.p12"), *pw, "--timestamp", no_eku, *tsa_root],
         1, f"{refused} {re.escape(no_eku)} is refused: its signer, CN=Quolbe Test Time Stamp Signer without "
         f"usages, has no extended key usage: {authority}"),
        ("a stamp whose signer's timeStamping use is not critical",
         [*p12("good.p12"), *pw, "--timestamp", not_critical], 1,
         f"{refused} {re.escape(not_critical)} is refused: its signer, CN=Quolbe Test Time Stamp Signer of a usage "
         f"not critical, has the extended key usage Time Stamping, not critical: {authority}"),
        ("a stamp of another nonce than the one sent",
         [*p12("good.p12"), *pw, "--timestamp", hostile["wrong-nonce"], *tsa_root], 1,
         f"{refused} {re.escape(hostile['wrong-nonce'])} is refused: its nonce, 0x[0-9A-F]+, is not 0x[0-9A-F]+, "
         "the one sent: it answers another query"),
        ("a time stamp from another authority", [*p12("good.p12"), *pw, "--timestamp", theirs, *tsa_root], 1,
         f"{refused} {re.escape(theirs)} is refused: it does not verify against .*/tsa-root.pem "
         r"\(unable to get local issuer certificate\): it comes from another authority"),
        ("every server failing, each named", [*p12("good.p12"), *pw, "--timestamp", hostile["error"],
                                              "--timestamp", hostile["wrong-nonce"]], 1,
         re.escape(f"release: no time stamp server gave a time stamp that holds: {hostile['error']} (it "
                   f"answered HTTP status 500, Internal Server Error); {hostile['wrong-nonce']} (stamp "
                   "refused: its nonce, 0x")),
        ("a time stamp server that never answers, then one that does",
         [*p12("good.p12"), *pw, "--timestamp", silent, "--timestamp-timeout", "2", "--timestamp", ours,
          *tsa_root], 0, gave_none(silent) + "no answer within 2 s"),
        ("a stamp refused, then a server whose stamp holds",
         [*p12("good.p12"), *pw, "--timestamp", no_eku, "--timestamp", ours, *tsa_root], 0,
         f"release: time stamp: .* GMT from {re.escape(ours)}$"),
    ]
# What a hostile server answers, named, and shown as text that does nothing
# to a terminal.
if group == "stamp-servers":
    stamp_servers = [
        ("a time stamp server that answers 20 MiB", [*p12("good.p12"), *pw, "--timestamp", hostile["huge"]], 1,
         gave_none(hostile["huge"]) + "its answer is larger than 1 MiB, far more than a time stamp"),
        ("a time stamp server that answers a byte every 50 ms",
         [*p12("good.p12"), *pw, "--timestamp", hostile["drip"], "--timestamp-timeout", "3"], 1,
         gave_none(hostile["drip"]) + "no answer within 3 s"),
        ("a time stamp server that redirects", [*p12("good.p12"), *pw, "--timestamp", hostile["redirect"]], 1,
         gave_none(hostile["redirect"]) + "it answered HTTP status 302, Found"),
        ("a time stamp server that answers no HTTP, with control characters",
         [*p12("good.p12"), *pw, "--timestamp", hostile["banner"]], 1,
         gave_none(hostile["banner"]) + re.escape("its answer is no HTTP: SSH-2.0-\\x1b]0;owned\\x07\\x1b[31m"
                                                  "HOSTILE $(id)")),
        ("a rejection whose text holds an escape sequence",
         [*p12("good.p12"), *pw, "--timestamp", hostile["rejecting"]], 1,
         gave_none(hostile["rejecting"]) + re.escape("its answer is no time stamp: it says Rejected (go away, "
                                                     "$(id) `uname`\\x1b[31mRED\\x07)")),
        ("a stamp granted with modifications", [*p12("good.p12"), *pw, "--timestamp",
                                                hostile["granted-with-mods"], *tsa_root], 1,
         re.escape(f"{refused} {hostile['granted-with-mods']} is refused: its answer grants the stamp with "
                   "modifications (grantedWithMods), which osslsigncode adds to no signature")),
        ("a stamp without the nonce sent", [*p12("good.p12"), *pw, "--timestamp", hostile["no-nonce"]], 1,
         f"{refused} {re.escape(hostile['no-nonce'])} is refused: its nonce, none, is not 0x[0-9A-F]+, the one "
         "sent"),
        ("a stamp of other data", [*p12("good.p12"), *pw, "--timestamp", hostile["other-imprint"]], 1,
         f"{refused} {re.escape(hostile['other-imprint'])} is refused: it stamps other data than this "
         "signature: its imprint is not the one sent"),
    ]
# Each stamp judged at its own date, before it is added: the next server is
# asked, and the check after signing has nothing left to refuse.
if group == "stamp-dates":
    stamp_dates = [
        ("a stamp dated a day ahead of the clock", [*p12("good.p12"), *pw, "--timestamp", dated["dated:+1d"],
                                                    *tsa_root], 1,
         re.escape(f"{refused} {dated['dated:+1d']} is refused: it is dated 1 day ahead of this machine's clock "
                   "(its genTime is ") + ".*; a stamp may be 5 minutes ahead at most\\)"),
        ("a stamp dated five years ahead, without the authority's root",
         [*p12("good.p12"), *pw, "--timestamp", dated["dated:+1825d"]], 1,
         re.escape(f"{refused} {dated['dated:+1825d']} is refused: it is dated 1825 days ahead of this machine's "
                   "clock")),
        ("a stamp dated 2 minutes ahead, within what clocks differ by",
         [*p12("good.p12"), *pw, "--timestamp", dated["dated:+2m"], *tsa_root], 0,
         f"release: time stamp: .* GMT from {re.escape(dated['dated:+2m'])}$"),
        ("a stamp dated before the signing certificate was valid",
         [*p12("good.p12"), *pw, "--timestamp", dated["dated:-1d"], *tsa_root], 1,
         re.escape(f"{refused} {dated['dated:-1d']} is refused: the certificate CN=Quolbe Test Publisher that "
                   "signs the program was not yet valid at its genTime, ") + ".*: Windows judges the signature at "
         "its stamp's date$"),
        ("a stamp whose signer's certificate had expired at its date",
         [*p12("good.p12"), *pw, "--timestamp", dated["tsa-expired"], *tsa_root], 1,
         re.escape(f"{refused} {dated['tsa-expired']} is refused: its signer's certificate, CN=Quolbe Test Time "
                   "Stamp Authority of 2019, had expired at its genTime, ") + r".* \(it expired on Jan  1 "
         r"00:00:00 2020 GMT\)$"),
        ("the same, without the authority's root", [*p12("good.p12"), *pw, "--timestamp", dated["tsa-expired"]], 1,
         re.escape(f"{refused} {dated['tsa-expired']} is refused: its signer's certificate, CN=Quolbe Test Time "
                   "Stamp Authority of 2019, had expired at its genTime")),
        ("a stamp whose signer's certificate was not yet valid at its date",
         [*p12("good.p12"), *pw, "--timestamp", dated["tsa-not-yet-valid"], *tsa_root], 1,
         re.escape(f"{refused} {dated['tsa-not-yet-valid']} is refused: its signer's certificate, CN=Quolbe Test "
                   "Time Stamp Authority of 2030, was not yet valid at its genTime")),
        ("a stamp whose signer's chain had expired at its date",
         [*p12("good.p12"), *pw, "--timestamp", dated["tsa-under-expired-ca"], *tsa_root], 1,
         re.escape(f"{refused} {dated['tsa-under-expired-ca']} is refused: the certificate CN=Quolbe Test Time "
                   "Stamp CA of 2019 of its signer's chain had expired at its genTime")),
        ("a stamp dated ahead, then a server whose stamp holds",
         [*p12("good.p12"), *pw, "--timestamp", dated["dated:+1d"], "--timestamp", dated["tsa-expired"],
          "--timestamp", ours, *tsa_root], 0, f"release: time stamp: .* GMT from {re.escape(ours)}$"),
    ]
cases = {"options-and-pkcs12": lambda: options_and_pkcs12, "token-and-attach": lambda: token_and_attach,
         "stamps": lambda: stamps, "stamp-servers": lambda: stamp_servers,
         "stamp-dates": lambda: stamp_dates}[group]()
log = scratch("case.log")
for what, arguments, expected_status, pattern, *carried in cases:
    # Every case starts from an earlier run's signed release.
    shutil.rmtree(release)
    shutil.copytree(earlier, release)
    started = time.monotonic()
    status = signing.run_release(copy, log, *arguments)
    took = time.monotonic() - started
    output = signing.lines(log)
    said = next((each for each in output if re.match(pattern, each)),
                ([each for each in output if each.startswith("release: ")] or [""])[-1])
    print(f"-- {what}: status {status} in {took:.1f} s: {said}")
    if not (check(f"{what}: status {expected_status}", status == expected_status)
            & check(f"{what}: it says why", signing.has_line(log, pattern))):
        signing.show(log)
    if expected_status == 0:
        exe = os.path.join(release, "QuolbeChannel.exe")
        check(f"{what}: the signed program verifies", signing.verifies(exe, "-CAfile", at("ca.pem")))
        found = signing.subjects_carried(exe + ".pem") if os.path.isfile(exe + ".pem") else ""
        wanted = carried[0] if carried else "Quolbe Test Issuing CA;Quolbe Test Publisher;Quolbe Test Root CA"
        check(f"{what}: the signature carries its chain alone ({found})", found == wanted)
    else:
        check(f"{what}: the previous release is left as it was", signing.same_tree(earlier, release))
    text = read(log)
    check(f"{what}: no password or PIN in the output", not any(secret in text for secret in secrets))
    check(f"{what}: no character in the output that a terminal acts on", signing.no_control_characters(log))
    check(f"{what}: no work folder is left",
          not [name for name in os.listdir(os.path.join(copy, "build")) if name.startswith("release-work.")])
checks.finish()
