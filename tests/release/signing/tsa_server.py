"""A time-stamp server for the signing tests, on 127.0.0.1 alone: an RFC
3161 authority (openssl ts -reply behind an HTTP handler), or one that
misbehaves. It answers at most REQUESTS queries and lives at most SECONDS
(its test's own time), then ends by itself, and ends with the test that
started it; the test stops it earlier by its process id. It reads and
writes DER with an encoder of its own, apart from the release's, so that a
fault in the release's reader is not matched by the fixture that checks it.

Usage: tsa_server.py PKI NAME PORT_FILE REQUESTS SECONDS
  PKI        the test PKI's folder (tsa.cnf, and the certificates and keys)
  NAME       what it is:
               AUTHORITY        the authority of AUTHORITY.pem and .key: tsa,
                                other-tsa, tsa-expired, ...
               dated:OFFSET     tsa's stamp dated OFFSET from now (faketime's
                                form: +1d, -2m, +1825d)
               silent           takes each query, and each GET as of a CRL,
                                and never answers it; writes how long the
                                asker waited ("held a query for N s")
               error            answers HTTP status 500
               garbage          answers 200 with bytes that are no reply
               huge             answers 200 with 20 MiB of garbage
               drip             answers a reply one byte every 50 ms
               redirect         answers HTTP status 302 to another server
               banner           answers no HTTP: a banner with control
                                characters
               rejecting        answers a rejection whose text holds an
                                escape sequence and shell words
               granted-with-mods  tsa's stamp, its status grantedWithMods
               wrong-nonce      tsa's stamp of the query with another nonce
               no-nonce         tsa's stamp of the query without its nonce
               other-imprint    tsa's stamp of other data
               resigned:SIGNER  tsa's stamp, its TSTInfo signed again by
                                SIGNER.pem and SIGNER.key (openssl cms
                                -cades): openssl ts -reply refuses a signer
                                without the timeStamping use, critical, alone
  PORT_FILE  where the port it listens on is written, once it listens
"""
import http.server
import os
import select
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../scripts"))
import processes  # noqa: E402  (the path above)

pki, name, port_file, requests, seconds = sys.argv[1:6]
requests, seconds = int(requests), float(seconds)
deadline = processes.Deadline(seconds)
HOSTILE_TEXT = "go away, $(id) `uname`\x1b[31mRED\x07"


def der(tag, content):
    """One DER element."""
    size = len(content)
    if size < 0x80:
        return bytes([tag, size]) + content
    length = size.to_bytes((size.bit_length() + 7) // 8, "big")
    return bytes([tag, 0x80 | len(length)]) + length + content


def elements(data):
    """(offset, tag, header length, content length) of each element in data."""
    at = 0
    while at < len(data):
        tag, length, header = data[at], data[at + 1], 2
        if length & 0x80:
            header += length & 0x7F
            length = int.from_bytes(data[at + 2:at + header], "big")
        yield at, tag, header, length
        at += header + length


def fields(sequence):
    """The elements inside a SEQUENCE, as bytes."""
    outer = next(elements(sequence))
    body = sequence[outer[2]:outer[2] + outer[3]]
    return [body[at:at + header + length] for at, _, header, length in elements(body)]


def changed_query(query):
    """The query as this server stamps it. TimeStampReq is a SEQUENCE of
    version, messageImprint, reqPolicy?, nonce?, certReq?; the nonce is its
    second INTEGER."""
    parts = fields(query)
    if name == "wrong-nonce":
        at = [i for i, part in enumerate(parts) if part[0] == 0x02][1]
        parts[at] = parts[at][:-1] + bytes([parts[at][-1] ^ 0xFF])
    elif name == "no-nonce":
        parts = [part for i, part in enumerate(parts) if part[0] != 0x02 or i == 0]
    elif name == "other-imprint":
        # messageImprint: the hash's algorithm, then its OCTET STRING.
        imprint = fields(parts[1])
        imprint[1] = imprint[1][:-1] + bytes([imprint[1][-1] ^ 0xFF])
        parts[1] = der(0x30, b"".join(imprint))
    return der(0x30, b"".join(parts))


def run(*command, cwd):
    result = subprocess.run(command, cwd=cwd, capture_output=True, timeout=30)
    if result.returncode != 0:
        sys.stderr.write(result.stderr.decode(errors="replace"))
        raise RuntimeError(command[0])


def stamp(query, work):
    """The reply of the test authority, or of the misbehaving NAME."""
    query_file = os.path.join(work, "query.tsq")
    reply_file = os.path.join(work, "reply.tsr")
    signer = name if os.path.exists(os.path.join(pki, name + ".key")) else "tsa"
    with open(query_file, "wb") as f:
        f.write(changed_query(query))
    clock = ["faketime", "-f", name.split(":", 1)[1]] if name.startswith("dated:") else []
    chain = ["-chain", signer + "-chain.pem"] if os.path.exists(
        os.path.join(pki, signer + "-chain.pem")) else []
    run(*clock, "openssl", "ts", "-reply", "-config", "tsa.cnf", "-queryfile", query_file,
        "-inkey", signer + ".key", "-signer", signer + ".pem", *chain, "-out", reply_file, cwd=pki)
    with open(reply_file, "rb") as f:
        reply = f.read()
    if name.startswith("resigned:"):
        again = name.split(":", 1)[1]
        token, info, signed = (os.path.join(work, f) for f in ("token.der", "info.der", "signed.der"))
        run("openssl", "ts", "-reply", "-in", reply_file, "-token_out", "-out", token, cwd=pki)
        run("openssl", "cms", "-verify", "-noverify", "-inform", "DER", "-in", token,
            "-out", info, cwd=pki)
        run("openssl", "cms", "-sign", "-cades", "-binary", "-nodetach", "-nosmimecap",
            "-md", "sha256", "-econtent_type", "1.2.840.113549.1.9.16.1.4",
            "-signer", again + ".pem", "-inkey", again + ".key", "-in", info,
            "-outform", "DER", "-out", signed, cwd=pki)
        with open(signed, "rb") as f:
            # TimeStampResp: status granted, then the token.
            return der(0x30, der(0x30, der(0x02, b"\x00")) + f.read())
    if name == "granted-with-mods":
        return der(0x30, der(0x30, der(0x02, b"\x01")) + fields(reply)[1])
    return reply


def rejection():
    """A TimeStampResp that rejects: status 2, a text, failInfo badRequest."""
    text = der(0x30, der(0x0C, HOSTILE_TEXT.encode()))
    return der(0x30, der(0x30, der(0x02, b"\x02") + text + der(0x03, b"\x05\x20")))


class TimeStampHandler(http.server.BaseHTTPRequestHandler):
    def hold(self):
        """Keeps the query unanswered until the asker hangs up or this
        server's time ends, and says how long that was."""
        started = time.monotonic()
        while not deadline.passed():
            ready, _, _ = select.select([self.connection], [], [], deadline.remaining())
            if ready and not self.connection.recv(1, 0x40):  # MSG_DONTWAIT: the asker hung up
                break
        print(f"held a query for {time.monotonic() - started:.2f} s", flush=True)
        self.close_connection = True

    def do_GET(self):
        if name == "silent":
            self.hold()
            return
        self.send_error(405)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        query = self.rfile.read(min(length, 65536))
        if name == "silent":
            self.hold()
            return
        if name == "error":
            self.send_error(500)
            return
        if name == "redirect":
            self.send_response(302)
            self.send_header("Location", "http://127.0.0.1:9/elsewhere")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if name == "banner":
            self.wfile.write(b"SSH-2.0-\x1b]0;owned\x07\x1b[31mHOSTILE $(id)\r\n")
            self.close_connection = True
            return
        reply = b"these bytes are no time-stamp reply"
        if name == "huge":
            reply = b"\x00garbage" * (20 << 17)
        elif name == "rejecting":
            reply = rejection()
        elif name != "garbage":
            try:
                with tempfile.TemporaryDirectory() as work:
                    reply = stamp(query, work)
            except (RuntimeError, subprocess.TimeoutExpired):
                self.send_error(500)
                return
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        if name == "drip":
            for byte in reply:
                if deadline.passed():
                    break
                self.wfile.write(bytes([byte]))
                self.wfile.flush()
                time.sleep(0.05)
            return
        self.wfile.write(reply)

    def log_message(self, *_):
        pass


processes.end_with_parent()
server = http.server.HTTPServer(("127.0.0.1", 0), TimeStampHandler)
with open(port_file + ".new", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + ".new", port_file)
answered = 0
while answered < requests and not deadline.passed():
    server.timeout = deadline.remaining()
    server.handle_request()
    answered += 1
os._exit(0)
