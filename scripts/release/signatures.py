"""An Authenticode signature, taken apart with asn1crypto as Windows and
osslsigncode number its signatures (0 the primary one, then each nested in
the order it holds them), and osslsigncode's verdict on each.

osslsigncode verify's exit status says only that one of the signatures
verified: a nested signature that fails, or a primary one that fails beside
a nested one that does, leaves it at 0. So each signature's verdict is read
from its own part of the report: the lines that say ok, MISMATCH, or the
error; everything else about a signature is read from its DER."""
import os
import re

from asn1crypto import algos, cms, core
from asn1crypto import pem as asn1_pem

from release.certificates import Certificate
from release.common import fail, printable, report

NESTED_SIGNATURE = "1.3.6.1.4.1.311.2.4.1"
OPUS_INFO = "1.3.6.1.4.1.311.2.1.12"
STRONG_DIGESTS = ("sha256", "sha384", "sha512")


# What Authenticode puts in a signature, as Microsoft's Authenticode format defines it:
# the program's digest (SpcIndirectDataContent) and the description
# (SpcSpOpusInfo), which asn1crypto does not know.
class SpcString(core.Choice):
    _alternatives = [("unicode", core.BMPString, {"implicit": 0}),
                     ("ascii", core.IA5String, {"implicit": 1})]


class SpcLink(core.Choice):
    _alternatives = [("url", core.IA5String, {"implicit": 0}),
                     ("moniker", core.Any, {"implicit": 1}),
                     ("file", SpcString, {"explicit": 2})]


class SpcSpOpusInfo(core.Sequence):
    _fields = [("program_name", SpcString, {"explicit": 0, "optional": True}),
               ("more_info", SpcLink, {"explicit": 1, "optional": True})]


class SpcAttributeTypeAndOptionalValue(core.Sequence):
    _fields = [("type", core.ObjectIdentifier), ("value", core.Any, {"optional": True})]


class DigestInfo(core.Sequence):
    _fields = [("digest_algorithm", algos.DigestAlgorithm), ("digest", core.OctetString)]


class SpcIndirectDataContent(core.Sequence):
    _fields = [("data", SpcAttributeTypeAndOptionalValue), ("message_digest", DigestInfo)]


def digest_name(name):
    """openssl's name of a digest: "SHA256", "MD5"."""
    return name.upper().replace("_", "")


class Signature:
    """One signature of an Authenticode signature."""

    def __init__(self, number, content_info):
        self.number = number
        self.der = content_info.dump()
        signed = content_info["content"]
        signers = signed["signer_infos"]
        if len(signers) != 1:
            raise ValueError(f"it has {len(signers)} signers, not one")
        self.signer_info = signer = signers[0]
        self.value = signer["signature"].native
        self.certificates = [Certificate(choice.chosen.dump()) for choice in signed["certificates"]
                             if choice.name == "certificate"]
        content = signed["encap_content_info"]["content"].parse(SpcIndirectDataContent)
        # Both digests matter: the program's, and the one the signer signs.
        self.digests = [content["message_digest"]["digest_algorithm"]["algorithm"].native,
                        signer["digest_algorithm"]["algorithm"].native]
        self.description = None
        self.signing_time = None
        for attribute in signer["signed_attrs"]:
            kind = attribute["type"]
            if kind.dotted == OPUS_INFO:
                opus = attribute["values"][0].parse(SpcSpOpusInfo)
                if opus["program_name"].chosen is not None and opus["program_name"].native:
                    self.description = opus["program_name"].native
            elif kind.native == "signing_time":
                self.signing_time = attribute["values"][0].native
        self.token = None
        self.legacy = False
        self.nested = []
        unsigned = signer["unsigned_attrs"]
        for attribute in [] if isinstance(unsigned, core.Void) else unsigned:
            kind = attribute["type"]
            if kind.native == "microsoft_time_stamp_token":
                self.token = attribute["values"][0].dump()
            elif kind.native == "counter_signature":
                self.legacy = True
            elif kind.dotted == NESTED_SIGNATURE:
                self.nested += [cms.ContentInfo.load(value.dump()) for value in attribute["values"]]
        self.signer = self.find_signer()

    def find_signer(self):
        sid = self.signer_info["sid"]
        for certificate in self.certificates:
            if sid.name == "issuer_and_serial_number":
                serial = sid.chosen["serial_number"].native
                if (certificate.asn1.serial_number == serial
                        and certificate.asn1.issuer == sid.chosen["issuer"]):
                    return certificate
            elif certificate.asn1.key_identifier == sid.chosen.native:
                return certificate
        raise ValueError("it carries no certificate of its signer")

    @property
    def digest(self):
        """The weakest of its digests, by openssl's name."""
        weak = [name for name in self.digests if name not in STRONG_DIGESTS]
        return digest_name(weak[0] if weak else self.digests[0])

    @property
    def strong(self):
        return all(name in STRONG_DIGESTS for name in self.digests)

    @property
    def stamped(self):
        return self.token is not None or self.legacy

    @property
    def signer_line(self):
        return self.signer.subject_line

    @property
    def issuer_line(self):
        return self.signer.issuer_line


def read_der(data):
    """The DER of a PEM or DER PKCS#7."""
    if asn1_pem.detect(data):
        _, _, data = asn1_pem.unarmor(data)
    return data


def take_apart(data, what):
    """Every signature of the PKCS#7 DATA (PEM or DER), nested ones too, in
    their order; WHAT names it in a refusal."""
    try:
        outer = cms.ContentInfo.load(read_der(data))
        if outer["content_type"].native != "signed_data":
            raise ValueError("it is no signed data")
        found, waiting = [], [outer]
        while waiting:
            signature = Signature(len(found), waiting.pop(0))
            found.append(signature)
            waiting = signature.nested + waiting
        return found
    except (ValueError, TypeError, KeyError) as error:
        fail(f"the signature {what} cannot be read: {printable(str(error).splitlines()[0])}")


class Verdict:
    """What osslsigncode verify said of one signature."""

    def __init__(self, text):
        self.text = text
        self.lines = text.splitlines()

    @property
    def verified(self):
        return "Signature verification: ok" in self.lines

    @property
    def mismatch(self):
        return "MISMATCH" in self.text

    @property
    def stamp_verified(self):
        return any(each.startswith("Timestamp Server Signature verification: ok")
                   for each in self.lines)

    @property
    def stamp_checked(self):
        return any(each.startswith("Timestamp Server Signature verification") for each in self.lines)

    @property
    def error(self):
        """Why its chain did not verify: openssl's reason, e.g. "certificate
        has expired"; not the empty list of time stamp roots when --tsa-root
        is not given."""
        for each in self.lines:
            found = re.match(r".*Verify error: (.*)$", each) or re.match(r"\s*Error: (.*)$", each)
            if found and found.group(1) != "no certificate found":
                return printable(found.group(1))
        return ""


def verify(run, program, name, tsa_root=None, extra=()):
    """osslsigncode verify of PROGRAM against the roots of the work folder's
    anchors.pem and the time stamp's against --tsa-root (or against none:
    osslsigncode's default is Debian's CA bundle, which is no authority of
    Windows'), offline; returns (the whole report, each signature's verdict,
    the primary first). The report is kept in the work folder as NAME.log."""
    tsa = run.options.tsa_root if tsa_root is None else tsa_root
    log = os.path.join(run.work, f"{name}.log")
    run.tool([run.osslsigncode, "verify", "-CAfile", os.path.join(run.work, "anchors.pem"),
              "-TSA-CAfile", tsa or os.devnull] + run.verify_offline + list(extra) + ["-in", program],
             log=log)
    with open(log, encoding="utf-8", errors="replace") as file:
        text = file.read()
    parts = re.split(r"^(?=Signature Index: [0-9]+)", text, flags=re.M)
    return text, [Verdict(part) for part in parts if part.startswith("Signature Index: ")]


def osslsigncode_report(text):
    """osslsigncode's report for a person to read: without 2.5's hint to use
    its -t option, which this script has not."""
    return "\n".join(each for each in text.splitlines() if 'Use the "-t" option' not in each)


def extract_signature(run, signed, pem, folder=None):
    """PEM, the detached signature of SIGNED."""
    log = os.path.join(folder or run.work, "extract.log")
    if run.tool([run.osslsigncode, "extract-signature", "-pem", "-in", signed, "-out", pem],
                log=log) != 0:
        with open(log, encoding="utf-8", errors="replace") as file:
            report(osslsigncode_report(file.read()))
        fail("osslsigncode could not extract the signature")
