"""The signing key's inputs, checked with openssl before anything is built,
where osslsigncode would sign regardless or fail without saying why."""
import os

from asn1crypto import pem as asn1_pem
from cryptography.hazmat.primitives import serialization

from release.certificates import check_chain, pem_certificates, read_certificates
from release.common import fail, printable, report
from release.secret import secret_path


def readable_file(what, path):
    """A file that exists and can be read. Never used on a secret, which
    only openssl and osslsigncode read."""
    if not os.path.exists(path):
        fail(f"{what} {path} does not exist")
    if not os.path.isfile(path):
        fail(f"{what} {path} is not a file")
    try:
        with open(path, "rb") as file:
            file.read(1)
    except OSError:
        fail(f"{what} {path} cannot be read")


def openssl_reason(text):
    """The first reason in openssl's error lines ("...:error:CODE:LIBRARY:
    FUNCTION:REASON:..."), e.g. "not enough data"."""
    for each in text.splitlines():
        fields = each.split(":")
        if len(fields) > 5 and fields[1] == "error":
            return printable(fields[5])
    return "no reason given"


def pem_blocks(path, kind):
    """How many PEM blocks of KIND the file holds."""
    with open(path, "rb") as file:
        data = file.read()
    if not asn1_pem.detect(data):
        return 0
    return sum(1 for found, _, _ in asn1_pem.unarmor(data, multiple=True) if found == kind)


def check_pkcs12_inputs(run):
    """The PKCS#12 file opens with its password and holds one key and its
    chain. Returns (the secret's path, the chain); leaves in the work folder
    key.pem, the key still encrypted with the password, and what
    check_chain leaves. The signature then carries the chain judged, not
    every certificate of the file."""
    pkcs12, password_file, work = run.options.pkcs12, run.options.password_file, run.work
    readable_file("the PKCS#12 file", pkcs12)
    secret = secret_path(run, "password", password_file)
    # -legacy also opens files whose ciphers OpenSSL 3 no longer has by
    # default, as older Windows exports them.
    opened = ["openssl", "pkcs12", "-legacy", "-in", pkcs12, "-passin", f"file:{secret}"]
    certificates_file = os.path.join(work, "certificates.pem")
    status, said = run.output(opened + ["-nokeys", "-out", certificates_file])
    if status != 0:
        if "Mac verify error" in said or "reading password" in said:
            password_refused(run, secret)
        fail(f"{pkcs12} is not a PKCS#12 file that openssl can read: {openssl_reason(said)}")
    # The keys come out encrypted with the password, under a second
    # spelling of its path: given one path for -passin and -passout, openssl
    # takes the second line for -passout. No key is decrypted out.
    folder, name = os.path.split(secret)
    key_file = os.path.join(work, "key.pem")
    status, said = run.output(opened + ["-nocerts", "-passout", f"file:{folder}/./{name}",
                                        "-out", key_file])
    if status != 0:
        fail(f"openssl could not take the key out of {pkcs12}: {openssl_reason(said)}")
    keys = pem_blocks(key_file, "ENCRYPTED PRIVATE KEY")
    if keys == 0:
        fail(f"{pkcs12} holds no private key: it cannot sign")
    if keys != 1:
        fail(f"{pkcs12} holds {keys} private keys; signing needs exactly one")
    leaf_file = os.path.join(work, "leaf.pem")
    run.output(opened + ["-nokeys", "-clcerts", "-out", leaf_file])
    leaves = read_certificates(leaf_file)
    if len(leaves) != 1:
        fail(f"{pkcs12} does not mark one certificate as its private key's")
    return secret, check_chain(run, leaves[0], read_certificates(certificates_file), pkcs12)


def password_refused(run, secret):
    """openssl does not open the PKCS#12 file with the password. openssl
    reads it up to the line feed; osslsigncode also drops the carriage
    returns before it. When osslsigncode opens the file (and goes on to the
    program, which is missing), the line ends with one."""
    o = run.options
    missing = os.path.join(run.work, "missing.exe")
    _, said = run.output([run.osslsigncode, "sign", "-pkcs12", o.pkcs12, "-readpass", secret,
                          "-in", missing, "-out", os.path.join(run.work, "probe.exe")])
    if f"Failed to open file: {missing}" in said:
        fail(f"the password in {o.password_file} does not open {o.pkcs12} as openssl reads it: its "
             "line ends with a carriage return (a Windows line end, CR LF), which openssl takes as "
             "part of the password; end the line with a line feed alone")
    fail(f"the password in {o.password_file} does not open {o.pkcs12} (wrong password)")


def check_token_inputs(run):
    """The module loads, the PIN logs in, the URI names a private key, and
    the first certificate of --certs is that key's. Returns (the secret's
    path, the chain)."""
    o, work = run.options, run.work
    if not os.path.exists(o.pkcs11_module):
        fail(f"the PKCS#11 module {o.pkcs11_module} does not exist")
    if not os.path.isfile(o.pkcs11_module):
        fail(f"the PKCS#11 module {o.pkcs11_module} is not a file")
    readable_file("the certificate file", o.certs)
    with open(o.certs, "rb") as file:
        given = pem_certificates(file.read())
    if not given:
        fail(f"the certificate file {o.certs} holds no PEM certificate")
    secret = secret_path(run, "PIN", o.pin_file)

    # Loading the key logs in; only its public half comes out.
    token_key = os.path.join(work, "token-key.pem")
    status, said = run.output(["openssl", "pkey", "-engine", "pkcs11", "-inform", "engine",
                               "-in", o.key_uri, "-passin", f"file:{secret}", "-pubout",
                               "-out", token_key], env={"PKCS11_MODULE_PATH": o.pkcs11_module})
    if status != 0:
        if "Unable to load module" in said:
            detail = next((printable(each) for each in said.splitlines()
                           if not each.startswith("Engine") and "Unable to load" not in each), "")
            fail(f"the PKCS#11 module {o.pkcs11_module} does not load: {detail}")
        if "PIN incorrect" in said:
            fail(f"the PIN in {o.pin_file} does not log in to the token of {o.key_named} (wrong PIN)")
        if "PIN locked" in said:
            fail(f"the token of {o.key_named} has locked its PIN")
        if any(words in said for words in ("not found", "No token", "no slot")):
            fail(f"no private key on the tokens of {o.pkcs11_module} matches {o.key_named} "
                 f"(pkcs11-tool --module {o.pkcs11_module} --login --list-objects --type privkey "
                 "lists the token's keys)")
        report(said)
        fail(f"openssl could not open the key {o.key_named} (its report is above)")
    with open(token_key, "rb") as file:
        key = serialization.load_pem_public_key(file.read()).public_bytes(
            serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)
    number = next((at for at, certificate in enumerate(given, 1)
                   if certificate.public_key_der() == key), None)
    if number is None:
        fail(f"the key {o.key_named} is not the key of the certificate {given[0].subject}, the first "
             f"in {o.certs}")
    if number != 1:
        fail(f"the key's certificate, {given[number - 1].subject}, is number {number} in {o.certs}, "
             f"after {given[0].subject}: list the key's certificate first, then those that issued it")
    return secret, check_chain(run, given[0], given, o.certs)
