"""Certificates, read with the field's libraries (asn1crypto for the
structure and its extensions, cryptography for names and signatures), and
the chain, read as Windows and RFC 5280 read it: the chain is built from the
leaf up to a root, each issuer found by its name, its key identifier and the
signature it made, trying every candidate; only the chain that verifies is
judged and shipped, and each refusal names its certificate and its cause."""
import datetime
import os

from asn1crypto import pem as asn1_pem
from asn1crypto import x509 as asn1_x509
from cryptography import x509
from cryptography.exceptions import InvalidSignature, UnsupportedAlgorithm
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import dsa, ec, ed448, ed25519, padding, rsa

from release.common import fail, listed, openssl_date, printable, warn

# openssl's names of the extended key usages and key usage bits, which the
# messages quote; a usage it has no name for is shown by its OID.
USAGE_NAMES = {
    "server_auth": "TLS Web Server Authentication", "client_auth": "TLS Web Client Authentication",
    "code_signing": "Code Signing", "email_protection": "E-mail Protection",
    "time_stamping": "Time Stamping", "ocsp_signing": "OCSP Signing",
    "any_extended_key_usage": "Any Extended Key Usage",
}
KEY_USAGE_BITS = [
    ("digital_signature", "Digital Signature"), ("non_repudiation", "Non Repudiation"),
    ("key_encipherment", "Key Encipherment"), ("data_encipherment", "Data Encipherment"),
    ("key_agreement", "Key Agreement"), ("key_cert_sign", "Certificate Sign"),
    ("crl_sign", "CRL Sign"), ("encipher_only", "Encipher Only"), ("decipher_only", "Decipher Only"),
]
# openssl's short names of a name's attributes, for its one-line form.
SHORT_NAMES = {
    "common_name": "CN", "country_name": "C", "locality_name": "L",
    "state_or_province_name": "ST", "organization_name": "O", "organizational_unit_name": "OU",
    "email_address": "emailAddress", "serial_number": "serialNumber", "domain_component": "DC",
    "street_address": "street", "given_name": "GN", "surname": "SN", "title": "title",
    "user_id": "UID",
}
HASHES = {"md5": hashes.MD5, "sha1": hashes.SHA1, "sha224": hashes.SHA224,
          "sha256": hashes.SHA256, "sha384": hashes.SHA384, "sha512": hashes.SHA512}


def one_line(name):
    """An asn1crypto Name in openssl's one-line form, as osslsigncode prints
    it: "/CN=Quolbe Test Publisher"."""
    parts = []
    for rdn in name.chosen:
        for attribute in rdn:
            kind = attribute["type"].native
            value = attribute["value"].native
            parts.append(f"/{SHORT_NAMES.get(kind, attribute['type'].dotted)}={printable(str(value))}")
    return "".join(parts)


class Certificate:
    """One certificate, from its DER."""

    def __init__(self, der):
        self.der = bytes(der)
        self.asn1 = asn1_x509.Certificate.load(self.der)
        self.x509 = x509.load_der_x509_certificate(self.der)

    def __eq__(self, other):
        return isinstance(other, Certificate) and self.der == other.der

    def __hash__(self):
        return hash(self.der)

    @property
    def subject(self):
        """The subject as RFC 4514 (RFC 2253) writes it: "CN=..."."""
        return printable(self.x509.subject.rfc4514_string())

    @property
    def subject_line(self):
        return one_line(self.asn1.subject)

    @property
    def issuer_line(self):
        return one_line(self.asn1.issuer)

    @property
    def not_before(self):
        return self.asn1.not_valid_before

    @property
    def not_after(self):
        return self.asn1.not_valid_after

    @property
    def self_issued(self):
        return self.x509.subject == self.x509.issuer

    def extended_key_usage(self):
        """(the usages' names as openssl gives them, critical), or None when
        it has no extended key usage."""
        for extension in self.asn1["tbs_certificate"]["extensions"]:
            if extension["extn_id"].native == "extended_key_usage":
                names = [USAGE_NAMES.get(usage.native, usage.dotted)
                         for usage in extension["extn_value"].parsed]
                return names, bool(extension["critical"].native)
        return None

    def key_usage(self):
        """The key usage bits' names, in their order, or None without one."""
        bits = self.asn1.key_usage_value
        if bits is None:
            return None
        return [name for bit, name in KEY_USAGE_BITS if bit in bits.native]

    def is_ec(self):
        return isinstance(self.x509.public_key(), ec.EllipticCurvePublicKey)

    def public_key_der(self):
        return self.x509.public_key().public_bytes(serialization.Encoding.DER,
                                                   serialization.PublicFormat.SubjectPublicKeyInfo)

    def valid_at(self, moment):
        return self.not_before <= moment <= self.not_after

    def issued_by(self, issuer):
        """ISSUER may have issued this certificate: its subject is this one's
        issuer, the key identifiers agree where both carry one, and this
        certificate's signature verifies with its key."""
        if self.x509.issuer != issuer.x509.subject:
            return False
        named, own = self.asn1.authority_key_identifier, issuer.asn1.key_identifier
        if named is not None and own is not None and named != own:
            return False
        return signed_by(self.asn1["signature_algorithm"], self.x509.signature,
                         self.x509.tbs_certificate_bytes, issuer.x509.public_key())

    def pem(self):
        return asn1_pem.armor("CERTIFICATE", self.der)


def signed_by(algorithm, signature, data, key):
    """SIGNATURE over DATA verifies with KEY, by ALGORITHM (an asn1crypto
    SignedDigestAlgorithm)."""
    try:
        kind = algorithm.signature_algo
        if kind == "rsassa_pss":
            parameters = algorithm["parameters"]
            digest = HASHES[parameters["hash_algorithm"]["algorithm"].native]()
            mask = HASHES[parameters["mask_gen_algorithm"]["parameters"]["algorithm"].native]()
            key.verify(signature, data,
                       padding.PSS(padding.MGF1(mask), parameters["salt_length"].native), digest)
        elif kind in ("ed25519", "ed448"):
            if not isinstance(key, (ed25519.Ed25519PublicKey, ed448.Ed448PublicKey)):
                return False
            key.verify(signature, data)
        else:
            digest = HASHES[algorithm.hash_algo]()
            if isinstance(key, rsa.RSAPublicKey) and kind == "rsassa_pkcs1v15":
                key.verify(signature, data, padding.PKCS1v15(), digest)
            elif isinstance(key, ec.EllipticCurvePublicKey) and kind == "ecdsa":
                key.verify(signature, data, ec.ECDSA(digest))
            elif isinstance(key, dsa.DSAPublicKey) and kind == "dsa":
                key.verify(signature, data, digest)
            else:
                return False
        return True
    except (InvalidSignature, UnsupportedAlgorithm, KeyError, ValueError, TypeError):
        return False


def read_certificates(path):
    """The certificates of a PEM file, in its order; other blocks are passed
    over. A file that is no PEM holds none."""
    with open(path, "rb") as file:
        data = file.read()
    return pem_certificates(data)


def pem_certificates(data):
    found = []
    if not asn1_pem.detect(data):
        return found
    try:
        for kind, _, der in asn1_pem.unarmor(data, multiple=True):
            if kind == "CERTIFICATE":
                found.append(Certificate(der))
    except ValueError:
        pass
    return found


def write_pem(path, certificates):
    with open(path, "wb") as file:
        for certificate in certificates:
            file.write(certificate.pem())


def unique(certificates):
    """Each certificate once, in the order first met."""
    seen, kept = set(), []
    for certificate in certificates:
        if certificate.der not in seen:
            seen.add(certificate.der)
            kept.append(certificate)
    return kept


def now():
    return datetime.datetime.now(datetime.timezone.utc)


class Chain:
    """The chain of a key's certificate, leaf first, and what the signature
    carries of it."""

    def __init__(self, certificates, given):
        self.certificates = certificates
        self.carried = [certificate for certificate in certificates if certificate in given]
        earliest = min(certificates, key=lambda certificate: certificate.not_after)
        self.expires, self.expires_name = earliest.not_after, earliest.subject


class ChainBuilder:
    """Builds the chain of a leaf from a pool of certificates (the leaf, the
    file's, the roots), each once, in the file's order."""

    def __init__(self, run, where, given, anchors):
        self.run = run
        self.where = where
        self.given = set(given)
        self.anchors = set(anchors)
        self.pool = unique(list(given) + list(anchors))
        self.refusal = None
        self.moment = now()

    def issuers_of(self, certificate):
        """The pool's certificates that may have issued CERTIFICATE."""
        return [candidate for candidate in self.pool
                if candidate != certificate and certificate.issued_by(candidate)]

    def chain_from(self, certificate, below):
        """A chain from CERTIFICATE up to a root, CERTIFICATE above BELOW (the
        leaf first), that verifies and passes judge_certificate; the first
        refusal met is kept in refusal."""
        path = below + [certificate]
        if certificate in self.anchors:
            return path if self.judge_chain(path) else None
        issuers = self.issuers_of(certificate)
        for issuer in issuers:
            if issuer in path:
                continue
            chain = self.chain_from(issuer, path)
            if chain:
                return chain
        if not issuers and self.refusal is None:
            self.refusal = self.no_issuer(certificate)
        return None

    def no_issuer(self, certificate):
        root_file = self.run.options.root_file
        if root_file:
            return f"no issuer found for the certificate {certificate.subject} in {self.where} or in {root_file}"
        return (f"no issuer found for the certificate {certificate.subject} in {self.where}, which "
                "holds no root it ends at: give the root with --root FILE")

    def judge_chain(self, path):
        """The chain verifies as openssl builds it from these certificates
        alone (its rules for authorities, usages and lengths), and each of
        them passes judge_certificate."""
        work = self.run.work
        top, leaf = path[-1], path[0]
        write_pem(os.path.join(work, "chain-top.pem"), [top])
        write_pem(os.path.join(work, "chain-leaf.pem"), [leaf])
        middle = path[1:-1]
        command = ["openssl", "verify", "-no_check_time", "-no-CApath", "-no-CAstore",
                   "-CAfile", os.path.join(work, "chain-top.pem")]
        if middle:
            write_pem(os.path.join(work, "chain-middle.pem"), middle)
            command += ["-untrusted", os.path.join(work, "chain-middle.pem")]
        status, said = self.run.output(command + [os.path.join(work, "chain-leaf.pem")])
        if status != 0:
            if self.refusal is None:
                depth, reason = verify_error(said)
                name = path[min(depth, len(path) - 1)].subject
                self.refusal = f"the certificate {name} in {self.where} does not verify: {reason}"
            return False
        for depth, certificate in enumerate(path):
            reason = judge_certificate(certificate, depth, self.where, self.moment)
            if reason:
                if self.refusal is None:
                    self.refusal = reason
                return False
        return True


def verify_error(said):
    """(depth, reason) of openssl verify's first error line, "error N at D
    depth lookup: REASON"."""
    for text in said.splitlines():
        if text.startswith("error ") and " depth lookup: " in text:
            head, reason = text.split(" depth lookup: ", 1)
            try:
                return int(head.rsplit(" ", 1)[1]), printable(reason)
            except ValueError:
                break
    return 0, "openssl verify refuses it"


def judge_certificate(certificate, depth, where, moment):
    """Why CERTIFICATE, at DEPTH in a code-signing chain, is refused at
    MOMENT; None when it is not."""
    name = certificate.subject
    if certificate.not_before > moment:
        return f"the certificate {name} is not valid before {openssl_date(certificate.not_before)}"
    if certificate.not_after <= moment:
        return f"the certificate {name} expired on {openssl_date(certificate.not_after)}"
    extended = certificate.extended_key_usage()
    usages = extended[0] if extended else []
    # No extended key usage, or anyExtendedKeyUsage, leaves it unrestricted.
    if usages and "Code Signing" not in usages and "Any Extended Key Usage" not in usages:
        if depth > 0:
            return (f"the certificate {name} in {where} limits its chain to {listed(usages)}, which "
                    "leaves out Code Signing")
        return (f"the certificate {name} is not for code signing: its extended key usage "
                f"({listed(usages)}) leaves out Code Signing, and Windows refuses such a signature")
    if depth == 0:
        # osslsigncode takes a leaf's anyExtendedKeyUsage as no code signing:
        # it would sign, then fail to verify what it signed.
        if "Any Extended Key Usage" in usages and "Code Signing" not in usages:
            return (f"the certificate {name} names anyExtendedKeyUsage without Code Signing: "
                    "Windows takes it as unrestricted, but osslsigncode verifies no signature of it, "
                    "so the release cannot be checked here; a certificate with Code Signing, or with "
                    "no extended key usage, can")
        bits = certificate.key_usage()
        if bits is not None and "Digital Signature" not in bits:
            return (f"the certificate {name} may not sign: its key usage ({listed(bits)}) leaves out "
                    "Digital Signature")
    return None


def check_chain(run, leaf, certificates, where):
    """The chain of LEAF from CERTIFICATES (the file WHERE names) up to a
    root: one of --root when it is given, else one in CERTIFICATES. Leaves in
    the work folder anchors.pem (the roots) and chain-certificates.pem (what
    the signature carries: the chain's certificates from CERTIFICATES, leaf
    first)."""
    root_file = run.options.root_file
    anchors = read_certificates(root_file) if root_file else [
        certificate for certificate in certificates if certificate.self_issued]
    write_pem(os.path.join(run.work, "anchors.pem"), anchors)
    builder = ChainBuilder(run, where, [leaf] + certificates, anchors)
    path = builder.chain_from(leaf, [])
    if not path:
        fail(builder.refusal or f"no chain of {leaf.subject} verifies")
    chain = Chain(path, set([leaf] + certificates))
    write_pem(os.path.join(run.work, "chain-certificates.pem"), chain.carried)
    return chain


def issuers_that_verify(certificates, anchors):
    """The certificate authorities of CERTIFICATES, below the roots, that
    issued one of them, found by name, key identifier and signature: every
    candidate, as Windows' chain engine tries them. Given to openssl as
    trusted, they are taken before the certificates that a signature
    carries, so that a decoy of an authority's name and key identifier, of
    another key, listed first, does not stand in for it; the chain must
    still end at a root of ANCHORS."""
    anchors = set(anchors)
    pool = unique(list(certificates) + list(anchors))
    found = []
    for certificate in unique(certificates):
        if certificate in anchors:
            continue
        for issuer in pool:
            if (issuer != certificate and issuer not in anchors and not issuer.self_issued
                    and issuer not in found and certificate.issued_by(issuer)):
                found.append(issuer)
    return sorted(found, key=pool.index)


def warn_of_early_expiry(run, chain):
    """A chain that ends within 30 days, signed without a time stamp."""
    if run.options.timestamps or chain.expires > now() + datetime.timedelta(days=30):
        return
    warn(f"the certificate {chain.expires_name} expires on {openssl_date(chain.expires)}; a "
         "signature without a time stamp stops verifying then: sign with --timestamp URL to keep it "
         "valid")


def warn_of_ecdsa(leaf):
    """An ECDSA key, which Windows XP cannot verify: elliptic curves came to
    Windows with Vista, and the program runs from XP SP3 on."""
    if leaf.is_ec():
        warn(f"the key of {leaf.subject} is ECDSA: Windows XP, which the program supports, verifies "
             "no ECDSA signature, so there the release shows as not verified; an RSA key is verified "
             "from XP SP3 on")
