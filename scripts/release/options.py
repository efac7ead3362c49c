"""The options of scripts/release.sh, all read and checked before anything
on disk changes: a mistake ends the run with status 2 and leaves the
previous build/release/ as it was."""
import os
import re
import urllib.parse
from dataclasses import dataclass, field

from release.common import printable, usage_error, warn, listed

USAGE = """\
usage: scripts/release.sh                  build the program, unsigned
       scripts/release.sh SIGNING [--root FILE] [--timestamp URL]...
                          [--timestamp-timeout SECONDS] [--tsa-root FILE]
       scripts/release.sh --attach FILE [--root FILE] [--tsa-root FILE] [--require-trust]

Signing, by one of:
  --pkcs12 FILE --password-file FILE
        the key and its certificate chain in a PKCS#12 FILE, opened with the
        password in the password FILE
  --pkcs11-module FILE --key URI --certs FILE --pin-file FILE
        a key on a token: the token's PKCS#11 module, the key's pkcs11: URI
        (RFC 7512, without the PIN), its certificate chain as PEM, leaf
        first, and the PIN

  A password or PIN file holds the secret alone, on one line ended by a
  line feed; it may be a pipe or a file descriptor (/dev/fd/N) as well as
  a regular file.

  --root FILE       the roots (PEM) the chain may end at, when the chain
                    given stops below its root; else a root in it serves
  --timestamp URL   an RFC 3161 time stamp server; given more than once, the
                    servers are asked in order and the first whose stamp
                    holds stamps the signature
  --timestamp-timeout SECONDS
                    how long each server may take to answer before the next
                    is asked (default 30)
  --tsa-root FILE   the root (PEM) the time stamp must verify against

--attach FILE
        attach a signature made elsewhere: a detached signature (PEM or DER
        PKCS#7) or the signed QuolbeChannel.exe itself. It must cover the
        program built here, byte for byte, and name it "Tarvix Quolbe
        Pellwick"; the release is then written as for any signed release,
        and the script prints each signature's signer, issuer, digest,
        description, time stamp and trust.
  --root FILE       the roots (PEM) you trust: a signature is called valid
                    only when its chain ends at one of them. Without it, the
                    trust line says that the signer is unverified.
  --tsa-root FILE   the root (PEM) its time stamps must verify against
  --require-trust   end with status 1, writing no release, unless every
                    signature is valid now or through its time stamp;
                    needs --root

OSSLSIGNCODE names the osslsigncode to use (default: the one on PATH).
QUOLBE_SECRET_DIR is the folder in memory where a secret read from a pipe
is copied while the run lasts (default: /dev/shm).
The version released is the one line of the file VERSION."""

# Options that take a path, made absolute where the script was started.
PATHS = {"--pkcs12": "pkcs12", "--password-file": "password_file",
         "--pkcs11-module": "pkcs11_module", "--certs": "certs", "--pin-file": "pin_file",
         "--attach": "attach", "--root": "root_file", "--tsa-root": "tsa_root"}
TEXTS = {"--key": "key_uri", "--timestamp-timeout": "timestamp_timeout"}


@dataclass
class Options:
    pkcs12: str = ""
    password_file: str = ""
    pkcs11_module: str = ""
    key_uri: str = ""
    certs: str = ""
    pin_file: str = ""
    attach: str = ""
    root_file: str = ""
    tsa_root: str = ""
    timestamps: list = field(default_factory=list)
    timestamp_timeout: str = ""
    require_trust: bool = False
    road: str = "unsigned"
    # The attributes of --key other than a PIN, for messages: key_uri once
    # checked is the URI of the attributes openssl's engine reads.
    key_named: str = ""


def parse_options(arguments):
    """Options, or None for --help (the usage is printed)."""
    options = Options()
    given = set()
    at = 0
    while at < len(arguments):
        name = arguments[at]
        if name in ("-h", "--help"):
            print(USAGE, flush=True)
            return None
        if name == "--require-trust":
            if options.require_trust:
                usage_error(f"{name} is given twice")
            options.require_trust = True
            at += 1
            continue
        if name not in PATHS and name not in TEXTS and name != "--timestamp":
            usage_error(f"unknown argument: {printable(name)}")
        if at + 1 >= len(arguments):
            usage_error(f"{name} needs a value")
        value = arguments[at + 1]
        if name == "--timestamp":
            options.timestamps.append(value)
        else:
            if name in given:
                usage_error(f"{name} is given twice")
            given.add(name)
            if name in PATHS:
                setattr(options, PATHS[name], os.path.abspath(value) if value else "")
            else:
                setattr(options, TEXTS[name], value)
        at += 2
    return options


def check_options(options):
    """Which road the options take, and that they fit together."""
    o = options
    token_options = o.pkcs11_module or o.key_uri or o.certs or o.pin_file
    if o.attach:
        if o.pkcs12 or o.password_file or token_options or o.timestamps or o.timestamp_timeout:
            usage_error("--attach takes no --pkcs12, --password-file, token option, --timestamp "
                        "or --timestamp-timeout: it signs nothing")
        if o.require_trust and not o.root_file:
            usage_error("--require-trust needs --root FILE, the roots you trust: without one the "
                        "signer cannot be verified")
        o.road = "attach"
    elif o.pkcs12 or o.password_file:
        if token_options:
            usage_error("--pkcs12 and the token's options exclude each other: sign with one key")
        if not o.pkcs12:
            usage_error("--password-file needs --pkcs12")
        if not o.password_file:
            usage_error("--pkcs12 needs --password-file")
        o.road = "pkcs12"
    elif token_options:
        missing = [name for name, value in (("--pkcs11-module", o.pkcs11_module), ("--key", o.key_uri),
                                            ("--certs", o.certs), ("--pin-file", o.pin_file))
                   if not value]
        if missing:
            usage_error(f"a key on a token also needs {' '.join(missing)}")
        check_key_uri(o)
        o.road = "token"
    else:
        if o.timestamps:
            usage_error("--timestamp needs a key to sign with")
        if o.root_file:
            usage_error("--root needs a key to sign with, or --attach")
        if o.tsa_root:
            usage_error("--tsa-root needs --timestamp, or --attach")
    if o.road != "attach" and o.require_trust:
        usage_error("--require-trust goes with --attach: a signing run always requires it")
    if o.road != "attach" and o.tsa_root and not o.timestamps:
        usage_error("--tsa-root needs --timestamp, or --attach")
    if o.timestamp_timeout and not o.timestamps:
        usage_error("--timestamp-timeout needs --timestamp")
    if o.timestamp_timeout:
        if not re.fullmatch(r"[1-9][0-9]*", o.timestamp_timeout) or int(o.timestamp_timeout) > 3600:
            usage_error(f"--timestamp-timeout {printable(o.timestamp_timeout)} is not a number of "
                        "seconds from 1 to 3600")
    o.timestamp_timeout = int(o.timestamp_timeout or 30)
    for url in o.timestamps:
        check_timestamp_url(url)


def check_timestamp_url(url):
    """An http:// or https:// URL whose host and port the relay can use, on
    one line: refused here rather than when its turn comes."""
    shown = printable(url)
    if re.search(r"[\x00-\x20\x7f]", url):
        usage_error(f"the time stamp server {shown} holds a blank or a control character: "
                    "give its URL percent-encoded, on one line")
    try:
        parts = urllib.parse.urlsplit(url)
        host, _ = parts.hostname, parts.port
    except ValueError as error:
        usage_error(f"the time stamp server {shown} is not a URL that can be asked "
                    f"({printable(str(error))})")
    if parts.scheme not in ("http", "https") or not host:
        usage_error(f"the time stamp server {shown} is not an http:// or https:// URL")


# --- The key's URI -----------------------------------------------------------
#
# The key's URI names the key only: a PIN in it (RFC 7512's pin-value, or
# pin-source, which names a file to read it from) would stand in the
# command lines of openssl and osslsigncode. A PIN is looked for as RFC
# 7512 lets it be spelled: any character percent-encoded (the "=" and the
# separators too), in the path or the query, in any case, with blanks; and
# no message ever repeats the URI as given, only the attributes it keeps.
# openssl's PKCS#11 engine crashes on an attribute it does not know:
# key_uri becomes the URI of the attributes it reads, and the others are
# named.

ENGINE_ATTRIBUTES = ("token", "object", "id", "type", "object-type", "serial", "model",
                     "manufacturer")
_PIN = re.compile(r"pin-(value|source)=")
_GIVE_IT = ("which would then stand in command lines: give the URI without it, and the PIN in "
            "a file with --pin-file FILE")
_LIST_KEYS = ("pkcs11-tool --module MODULE --login --list-objects --type privkey lists the "
              "token's keys")


def _decoded(text):
    """TEXT with its percent-encoding decoded, again and again until none is
    left, so that no spelling hides a name."""
    while True:
        decoded = urllib.parse.unquote(text, errors="replace")
        if decoded == text:
            return text
        text = decoded


def _name(piece):
    """The name of an attribute NAME=VALUE as RFC 7512 reads it."""
    return re.sub(r"\s", "", _decoded(piece.split("=", 1)[0])).lower()


def check_key_uri(options):
    uri = options.key_uri
    if "\n" in uri or "\r" in uri or re.search(r"[\x00-\x1f\x7f]", uri):
        usage_error("the key's URI is not a single line of text: give it on one line, without "
                    "its PIN, and the PIN in a file with --pin-file FILE")
    flat = re.sub(r"\s", "", _decoded(uri)).lower()
    found = _PIN.search(flat)
    if found:
        usage_error(f"the key's URI gives its PIN (pin-{found.group(1)}=...), {_GIVE_IT}")
    if not uri.lower().startswith("pkcs11:"):
        usage_error(f"the key given with --key is not a pkcs11: URI (RFC 7512); {_LIST_KEYS}")
    body = uri[len("pkcs11:"):]
    path, _, query = body.partition("?")
    kept, left = [], []
    for piece in path.split(";"):
        if not piece:
            continue
        name = _name(piece)
        if name in ENGINE_ATTRIBUTES and "=" in piece:
            kept.append(f"{name}={piece.split('=', 1)[1]}")
        else:
            left.append(name)
    left += [_name(piece) for piece in re.split(r"[&;]", query) if piece]
    if not kept:
        usage_error("the key's URI names no attribute that finds a key: token=, object=, id=, "
                    f"...; {_LIST_KEYS}")
    if left:
        warn(f"the key's URI names {listed([printable(name) for name in left])}, which openssl's "
             "PKCS#11 engine does not read: the key is looked for without them")
    options.key_uri = "pkcs11:" + ";".join(kept)
    options.key_named = printable(options.key_uri)
