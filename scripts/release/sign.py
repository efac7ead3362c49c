"""Signing, and what is checked of the signature right after: that it
verifies, and that its time stamp verifies against --tsa-root; the detached
signature, and attaching one."""
import os

from release.common import fail, openssl_date, report, say, warn
from release.signatures import osslsigncode_report, verify
from release.stamps import stamp_program
from release.toolchain import record_toolchain

# The signature's description, which the elevation prompt shows as the
# program's name: AppName in channel/shared_constants.h.
DESCRIPTION = "Tarvix Quolbe Pellwick"


def sign_program(run, secret, unsigned, signed):
    """Signs once, then has the signature stamped (stamps.py). Returns the
    stamp shipped, or None."""
    o, work = run.options, run.work
    command = [run.osslsigncode, "sign"]
    chain = os.path.join(work, "chain-certificates.pem")
    if o.road == "pkcs12":
        command += ["-certs", chain, "-key", os.path.join(work, "key.pem")]
    else:
        command += ["-pkcs11module", o.pkcs11_module, "-certs", chain, "-key", o.key_uri]
    command += ["-readpass", secret, "-h", "sha256", "-n", DESCRIPTION, "-in", unsigned,
                "-out", signed]
    say("signing the program")
    log = os.path.join(work, "sign.log")
    if run.tool(command, log=log) != 0:
        with open(log, encoding="utf-8", errors="replace") as file:
            said = file.read()
        report(osslsigncode_report(said))
        if o.road == "pkcs12" and any(word in said.lower()
                                      for word in ("pkcs#12", "pkcs12", "password", "private key")):
            fail(f"osslsigncode could not open the key of {o.pkcs12} with the password in "
                 f"{o.password_file}: the file must hold the password alone, on one line")
        fail("osslsigncode could not sign the program (its report is above)")
    if o.timestamps:
        return stamp_program(run, signed)
    return None


def check_signed(run, signed, stamp):
    """After signing, the one signature verifies against the roots, and its
    time stamp against --tsa-root. Every reason the stamp could fail for at
    its own date was judged before it was added; what fails here is named
    as something that judgement did not cover."""
    text, verdicts = verify(run, signed, "verify-program")
    if not verdicts or not verdicts[0].verified or verdicts[0].mismatch:
        if stamp is not None and verdicts and not verdicts[0].mismatch:
            report(osslsigncode_report(text))
            fail(f"the signed program does not verify at its time stamp's date, "
                 f"{openssl_date(stamp.moment)} ({verdicts[0].error or 'no reason given'}), though the "
                 f"stamp from {stamp.url} held when it was judged: osslsigncode checks there what that "
                 "judgement does not (its report is above)")
        verification_failed(run, text, "the signed program")
    if stamp is None:
        return
    if not run.options.tsa_root:
        warn(f"the time stamp from {stamp.url} is not checked: give its authority's root with "
             "--tsa-root FILE")
    elif not verdicts[0].stamp_verified:
        report(osslsigncode_report(text))
        fail(f"the time stamp from {stamp.url} does not verify against {run.options.tsa_root} in the "
             "signed program, though it did when it was judged: osslsigncode's report is above")
    else:
        say(f"time stamp: {openssl_date(stamp.moment)} from {stamp.url}")


def verification_failed(run, text, what):
    """Reports why the verification whose report is TEXT failed, then fails."""
    if "MISMATCH" in text:
        report("The toolchain here:\n" + "\n".join("    " + each for each in record_toolchain(run)))
        fail(f"{what} does not belong to the program built here: it signs other bytes (other "
             "sources, or another toolchain: compare the release's toolchain.txt with the toolchain "
             "here, above)")
    report(osslsigncode_report(text))
    fail(f"{what} does not verify (osslsigncode's report is above)")


def attach_signature(run, pem, unsigned, signed):
    """osslsigncode checks as it attaches, and writes its output even when
    that check fails; what it wrote is judged afterwards. Its own check is
    given no roots, so that it ends at once: with roots, osslsigncode 2.9
    goes on to fetch the CRLs of the chain's distribution points, for as
    long as they take."""
    log = os.path.join(run.work, "attach.log")
    run.tool([run.osslsigncode, "attach-signature", "-sigin", pem, "-CAfile", os.devnull,
              "-TSA-CAfile", os.devnull, "-in", unsigned, "-out", signed], log=log)
    if not os.path.isfile(signed) or os.path.getsize(signed) == 0:
        with open(log, encoding="utf-8", errors="replace") as file:
            report(osslsigncode_report(file.read()))
        fail(f"osslsigncode could not attach {pem}")
