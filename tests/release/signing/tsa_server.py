"""A time-stamp server for the signing tests, on 127.0.0.1 alone: an RFC
3161 authority (openssl ts -reply behind an HTTP handler), or one that
misbehaves. It answers at most REQUESTS queries and lives at most SECONDS,
then ends by itself; the tests stop it earlier by its process id.

Usage: python3 tsa_server.py PKI NAME PORT_FILE REQUESTS SECONDS
  PKI        the test PKI's folder (tsa.cnf, and the certificates and keys)
  NAME       what it is:
               tsa, other-tsa   the authority of NAME.pem and NAME.key
               silent           takes each query, and each GET as of a CRL,
                                and never answers it
               error            answers HTTP status 500
               garbage          answers 200 with bytes that are no reply
               wrong-nonce      tsa's stamp of the query with another nonce
               resigned:SIGNER  tsa's stamp, its TSTInfo signed again by
                                SIGNER.pem and SIGNER.key (openssl cms
                                -cades): openssl ts -reply refuses a signer
                                without the timeStamping use, critical, alone
  PORT_FILE  where the port it listens on is written, once it listens
"""
import http.server
import os
import signal
import subprocess
import sys
import tempfile
import time

pki, name, port_file, requests, seconds = sys.argv[1:6]
requests, seconds = int(requests), float(seconds)


def der(tag, content):
    """One DER element."""
    size = len(content)
    if size < 0x80:
        return bytes([tag, size]) + content
    length = size.to_bytes((size.bit_length() + 7) // 8, "big")
    return bytes([tag, 0x80 | len(length)]) + length + content


def elements(data):
    """(tag, header length, content length) of each element in data."""
    at = 0
    while at < len(data):
        tag, length, header = data[at], data[at + 1], 2
        if length & 0x80:
            header += length & 0x7F
            length = int.from_bytes(data[at + 2:at + header], "big")
        yield at, tag, header, length
        at += header + length


def other_nonce(query):
    """The query with its nonce's last byte changed: TimeStampReq is a
    SEQUENCE of version, imprint, policy, nonce, ...; the nonce is its
    second INTEGER."""
    outer = next(elements(query))
    start = outer[2]
    body = bytearray(query[start:start + outer[3]])
    integers = [e for e in elements(bytes(body)) if e[1] == 0x02]
    at, _, header, length = integers[1]
    body[at + header + length - 1] ^= 0xFF
    return der(0x30, bytes(body))


def run(*command, cwd):
    result = subprocess.run(command, cwd=cwd, capture_output=True, timeout=30)
    if result.returncode != 0:
        sys.stderr.write(result.stderr.decode(errors="replace"))
        raise RuntimeError(command[0])


def stamp(query, work):
    """The reply of the test authority, or of the misbehaving NAME."""
    query_file = os.path.join(work, "query.tsq")
    reply_file = os.path.join(work, "reply.tsr")
    signer = "tsa" if name in ("wrong-nonce",) or name.startswith("resigned:") else name
    with open(query_file, "wb") as f:
        f.write(other_nonce(query) if name == "wrong-nonce" else query)
    run("openssl", "ts", "-reply", "-config", "tsa.cnf", "-queryfile", query_file,
        "-inkey", signer + ".key", "-signer", signer + ".pem", "-out", reply_file, cwd=pki)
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
    with open(reply_file, "rb") as f:
        return f.read()


class TimeStampHandler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if name == "silent":
            time.sleep(seconds)
            return
        self.send_error(405)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        query = self.rfile.read(min(length, 65536))
        if name == "silent":
            # The query is taken and left unanswered until the alarm.
            time.sleep(seconds)
            return
        if name == "error":
            self.send_error(500)
            return
        reply = b"these bytes are no time-stamp reply"
        if name != "garbage":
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
        self.wfile.write(reply)


server = http.server.HTTPServer(("127.0.0.1", 0), TimeStampHandler)
with open(port_file + ".new", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + ".new", port_file)
# The kernel's real-time alarm ends it.
signal.alarm(int(seconds))
for _ in range(requests):
    server.handle_request()
os._exit(0)
