"""--attach: a signature made elsewhere, judged by what it proves. That it
covers the program built here holds for as long as the bytes match;
whether Windows trusts it now depends on the roots given (--root), its
certificates' dates and its time stamp, and is reported for each signature,
nested ones too, and required with --require-trust."""
import datetime
import filecmp
import os

from asn1crypto import cms, core, parser
from asn1crypto import pem as asn1_pem

from release.certificates import issuers_that_verify, now, pem_certificates, read_certificates, write_pem
from release.common import fail, joined, openssl_date, printable, report
from release.inputs import readable_file
from release.sign import DESCRIPTION, attach_signature, verification_failed
from release.signatures import osslsigncode_report, take_apart, verify
from release.stamps import signer_refusal

# The header of a certificate table's entry (WIN_CERTIFICATE): its length,
# then revision 2.0 and type PKCS#7, little-endian. osslsigncode 2.5's
# extract-signature writes the DER inside it.
TABLE_ENTRY = b"\x00\x02\x02\x00"


def read_signature(run):
    """The signature of --attach as PEM in the work folder's signature.pem,
    from a detached signature (PEM or DER) or a signed program; returns its
    signatures and what kind of file it was. Leaves the roots it is checked
    against in anchors.pem: those of --root, or else the ones it carries,
    which prove that it is whole but not who signed."""
    o, work = run.options, run.work
    attach = o.attach
    readable_file("the signature", attach)
    with open(attach, "rb") as file:
        data = file.read()
    pem = os.path.join(work, "signature.pem")
    if data[:2] == b"MZ":
        kind = "program"
        log = os.path.join(work, "extract.log")
        if run.tool([run.osslsigncode, "extract-signature", "-pem", "-in", attach, "-out", pem],
                    log=log) != 0:
            with open(log, encoding="utf-8", errors="replace") as file:
                said = file.read()
            if "not at the end of the file" in said or "not at end of file" in said:
                fail(f"the program {attach} has bytes after its signature: a signed program ends "
                     "with it, so they were added after signing; take the program as it was published")
            fail(f"the program {attach} carries no signature")
    elif asn1_pem.detect(data):
        kind = "PEM"
        with open(pem, "wb") as file:
            file.write(data)
    else:
        # The DER's own bytes, wrapped as PEM: osslsigncode 2.5 attaches PEM
        # only. Inside a certificate table's entry, the DER follows its
        # 8-byte header, and padding to 8 bytes follows it.
        kind = "DER"
        der = data[8:] if data[4:8] == TABLE_ENTRY else data
        try:
            _, _, _, header, content, trailer = parser.parse(der, strict=False)
            der = der[:len(header) + len(content) + len(trailer)]
        except ValueError:
            pass
        with open(pem, "wb") as file:
            file.write(asn1_pem.armor("PKCS7", der))
    with open(pem, "rb") as file:
        signature_data = file.read()
    try:
        outer = cms.ContentInfo.load(asn1_pem.unarmor(signature_data)[2])
        carried = [choice.chosen.dump() for choice in outer["content"]["certificates"]
                   if choice.name == "certificate"] if outer["content_type"].native == "signed_data" \
            else None
        if carried is None:
            raise ValueError("it is no signed data")
    except (ValueError, TypeError, KeyError) as error:
        fail(f"{attach} is neither a signed program nor a PKCS#7 signature (PEM or DER): "
             f"{printable(str(error).splitlines()[0])}")
    certificates = pem_certificates(b"".join(asn1_pem.armor("CERTIFICATE", der) for der in carried))
    if not certificates:
        fail(f"{attach} carries no certificate")
    if o.root_file:
        anchors = read_certificates(o.root_file)
    else:
        anchors = [certificate for certificate in certificates if certificate.self_issued]
        if not anchors:
            fail(f"the signature {attach} carries no root, and no --root was given: its signer cannot "
                 "be checked without one; give the roots you trust with --root FILE")
    signatures = take_apart(signature_data, attach)
    # Every signature's certificates, nested ones' too, and the issuers among
    # them that verify, which osslsigncode is to take first.
    every = [certificate for signature in signatures for certificate in signature.certificates]
    write_pem(os.path.join(work, "anchors.pem"), anchors + issuers_that_verify(every, anchors))
    return signatures, kind


def attach_and_judge(run, signatures, kind, unsigned, program):
    """Attaches the signature, proves that every signature in it covers
    UNSIGNED, judges each, and returns the lines to print."""
    o = run.options
    attach_signature(run, os.path.join(run.work, "signature.pem"), unsigned, program)
    text, verdicts = verify(run, program, "verify-program")
    if not verdicts:
        verification_failed(run, text, f"the signature {o.attach}")
    for verdict in verdicts:
        if verdict.mismatch:
            verification_failed(run, verdict.text, f"the signature {o.attach}")
    if kind == "program" and not filecmp.cmp(program, o.attach, shallow=False):
        fail(f"{o.attach} is not the program built here with its signature: bytes that the signature "
             "does not cover differ (its header's checksum or what follows the signature)")
    if len(verdicts) != len(signatures):
        fail(f"osslsigncode reads {len(verdicts)} signatures in {o.attach}, where it holds "
             f"{len(signatures)}")
    accepted, untrusted = [], []
    for signature, verdict in zip(signatures, verdicts):
        judged, trust = judge_signature(run, program, signature, verdict)
        if signature.number == 0:
            accepted += judged
        else:
            accepted += [f"nested signature {signature.number}:"] + ["  " + each for each in judged]
        if not trust.startswith("valid"):
            untrusted.append(f"{signature_name(o, signature.number)}: {trust}")
    if o.require_trust and untrusted:
        fail(f"not every signature of {o.attach} is trusted now, and --require-trust asks for it: "
             f"{joined(untrusted)}")
    return accepted


def signature_name(options, number):
    if number == 0:
        return f"the signature {options.attach}"
    return f"the nested signature {number} of {options.attach}"


def stamp_date(signature):
    """The date of a signature's RFC 3161 stamp, or of its countersignature."""
    if signature.token is not None:
        info = cms.ContentInfo.load(signature.token)["content"]["encap_content_info"]["content"].parsed
        return info["gen_time"].native
    unsigned = signature.signer_info["unsigned_attrs"]
    for attribute in [] if isinstance(unsigned, core.Void) else unsigned:
        if attribute["type"].native == "counter_signature":
            for counter in attribute["values"]:
                for signed in counter["signed_attrs"]:
                    if signed["type"].native == "signing_time":
                        return signed["values"][0].native
    return None


def judge_signature(run, program, signature, verdict):
    """Refuses a weak digest, another description, a time stamp whose signer
    is no time-stamp authority (as Windows, which ignores such a stamp,
    judges it) or one that --tsa-root does not verify; returns its lines to
    print and its trust, what Windows makes of it now."""
    o = run.options
    name = signature_name(o, signature.number)
    # A collision forges an MD5 or SHA-1 digest: another program would match.
    if not signature.strong:
        fail(f"{name} has a {signature.digest} digest, weaker than SHA-256: a collision can forge it; "
             "sign with SHA-256")
    description = signature.description
    if not description:
        fail(f"{name} carries no description: the elevation prompt would show the file's name where "
             f"it shows \"{DESCRIPTION}\"; sign with that description")
    if description != DESCRIPTION:
        fail(f"{name} describes the program as \"{printable(description)}\": the elevation prompt "
             f"would show that as its name, not \"{DESCRIPTION}\"; sign with that description")
    if signature.token is not None:
        folder = os.path.join(run.work, f"stamp-of-{signature.number}")
        os.makedirs(folder, exist_ok=True)
        refused = signer_refusal(run, folder, signature.token, None, None)
        if refused:
            fail(f"the time stamp of {name} is refused: {refused}")
    if verdict.stamp_checked and o.tsa_root and not verdict.stamp_verified:
        fail(f"the time stamp of {name} does not verify against {o.tsa_root}: it comes from another "
             "authority, or it is damaged")
    moment = stamp_date(signature)
    if verdict.stamp_verified and moment is not None:
        stamp = openssl_date(moment)
    elif signature.stamped:
        stamp = "present, not checked (give its authority's root with --tsa-root FILE)"
    else:
        stamp = "none"
    trust = trust_of(run, program, signature, verdict, name, moment)
    return [f"signer: {signature.signer_line}", f"issuer: {signature.issuer_line}",
            f"digest: {signature.digest}", f"description: {printable(description)}",
            f"time stamp: {stamp}", f"trust: {trust}"], trust


def trust_of(run, program, signature, verdict, name, moment):
    """What Windows makes of the signature now. A signature that does not
    verify now must verify at the time it was made, or just inside its
    certificate's dates: only the passing of time may have made it
    invalid."""
    o = run.options
    signer = signature.signer
    expires = openssl_date(signer.not_after)
    if verdict.verified:
        if verdict.stamp_verified and signer.not_after <= now() and moment is not None:
            trust = f"valid through its time stamp of {openssl_date(moment)}"
        else:
            trust = "valid now"
    elif verdict.error == "certificate has expired":
        if not valid_when_signed(run, program, signature, signer.not_after - datetime.timedelta(seconds=60)):
            verification_failed(run, verdict.text, name)
        if verdict.stamp_verified and moment is not None:
            trust = (f"expired on {expires}, earlier than its time stamp of {openssl_date(moment)}, which "
                     "Windows will not trust")
        elif signature.stamped:
            trust = (f"expired on {expires}; its time stamp is not checked, and only a stamp from before "
                     "then keeps it valid")
        else:
            trust = f"expired on {expires} with no time stamp, which Windows will not trust"
    elif verdict.error == "certificate is not yet valid":
        if not valid_when_signed(run, program, signature, signer.not_before + datetime.timedelta(seconds=60)):
            verification_failed(run, verdict.text, name)
        trust = (f"not valid before {openssl_date(signer.not_before)}, which Windows will not trust "
                 "until then")
    elif verdict.error in ("unable to get local issuer certificate", "unable to get issuer certificate",
                           "self-signed certificate", "self-signed certificate in certificate chain"):
        report(osslsigncode_report(verdict.text))
        fail(f"the chain of {name} does not end at a root of {o.root_file or 'the signature'} "
             f"({verdict.error}): it is not signed for the roots given (osslsigncode's report is above)")
    else:
        verification_failed(run, verdict.text, name)
    # The roots that a signature carries prove that it is whole, not who made it.
    if not o.root_file:
        trust = ("not checked: no --root was given, so its signer is unverified (give the roots you "
                 "trust with --root FILE)")
    return trust


def valid_when_signed(run, program, signature, edge):
    """The signature verifies at its signing time, or else at EDGE, just
    inside its certificate's dates. Its time stamp is left aside: it would
    set the time."""
    moments = [moment for moment in (signature.signing_time, edge) if moment is not None]
    for moment in moments:
        _, verdicts = verify(run, program, "verify-when-signed", tsa_root="",
                             extra=["-time", str(int(moment.timestamp()))])
        if len(verdicts) > signature.number and verdicts[signature.number].verified:
            return True
    return False
