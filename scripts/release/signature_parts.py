"""Takes an Authenticode signature (DER PKCS#7) apart, as Windows and
osslsigncode number its signatures: 0 the primary one, then each nested in
the order it holds them. For each signature N it writes, in FOLDER:
  N.p7     the signature alone (DER PKCS#7)
  N.value  its signer's signature value, which an RFC 3161 time stamp
           stamps: the stamp's imprint is a digest of these bytes
  N.tst    its RFC 3161 time stamp (a DER PKCS#7 of a TSTInfo), if it has one
  N.legacy when it has an Authenticode time stamp of the old kind, a
           countersignature, which is judged by osslsigncode alone
Usage: python3 signature_parts.py SIGNATURE.der FOLDER
"""
import os
import sys

import asn1_der


def oid(text):
    parts = [int(part) for part in text.split(".")]
    encoded = bytearray([40 * parts[0] + parts[1]])
    for part in parts[2:]:
        digits = [part & 0x7F]
        while part > 0x7F:
            part >>= 7
            digits.append(0x80 | (part & 0x7F))
        encoded += bytes(reversed(digits))
    return bytes(encoded)


RFC3161_STAMP = oid("1.3.6.1.4.1.311.3.3.1")
NESTED_SIGNATURE = oid("1.3.6.1.4.1.311.2.4.1")
COUNTERSIGNATURE = oid("1.2.840.113549.1.9.6")


def element(data, at):
    """(tag, start of the content, end) of the DER element at offset at."""
    try:
        return asn1_der.element(data, at)
    except asn1_der.NotDer as error:
        sys.exit(f"signature_parts.py: the signature {error}")


def children(data, start, end):
    """(tag, offset, start of the content, end) of each element inside."""
    while start < end:
        tag, content, after = element(data, start)
        yield tag, start, content, after
        start = after


def only(items, what):
    if not items:
        sys.exit(f"signature_parts.py: the signature has no {what}")
    return items[0]


def take_apart(data, at, number, folder):
    """Writes signature number's files; returns the nested signatures' offsets."""
    _, content, end = element(data, at)
    write(folder, f"{number}.p7", data[at:end])
    inside = [c for c in children(data, content, end) if c[0] == 0xA0]
    _, _, signed_start, signed_end = only(inside, "signed data")
    _, _, signed_data, signed_data_end = next(children(data, signed_start, signed_end))
    signer_sets = [c for c in children(data, signed_data, signed_data_end) if c[0] == 0x31]
    _, _, signers, signers_end = signer_sets[-1] if len(signer_sets) > 1 else only([], "signer")
    _, _, signer, signer_end = only(list(children(data, signers, signers_end)), "signer")
    fields = list(children(data, signer, signer_end))
    _, _, value, value_end = only([f for f in fields if f[0] == 0x04], "signature value")
    write(folder, f"{number}.value", data[value:value_end])
    nested = []
    for _, _, attributes, attributes_end in (f for f in fields if f[0] == 0xA1):
        for _, _, attribute, attribute_end in children(data, attributes, attributes_end):
            parts = list(children(data, attribute, attribute_end))
            if len(parts) != 2 or parts[0][0] != 0x06 or parts[1][0] != 0x31:
                continue
            name = data[parts[0][2]:parts[0][3]]
            values = [v[1] for v in children(data, parts[1][2], parts[1][3])]
            if name == RFC3161_STAMP and values:
                _, _, stamp_end = element(data, values[0])
                write(folder, f"{number}.tst", data[values[0]:stamp_end])
            elif name == COUNTERSIGNATURE:
                write(folder, f"{number}.legacy", b"")
            elif name == NESTED_SIGNATURE:
                nested += values
    return nested


def write(folder, name, content):
    with open(os.path.join(folder, name), "wb") as f:
        f.write(content)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: signature_parts.py SIGNATURE.der FOLDER")
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    nested = take_apart(data, 0, 0, sys.argv[2])
    for number, at in enumerate(nested, start=1):
        take_apart(data, at, number, sys.argv[2])


main()
