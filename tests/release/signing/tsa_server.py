"""An RFC 3161 time-stamp authority for the signing tests: openssl ts -reply
behind an HTTP handler on 127.0.0.1 alone; or, named silent, a server that
takes each query, and each GET as of a CRL, and never answers it. It answers at most REQUESTS queries
and lives at most SECONDS, then ends by itself; the tests stop it earlier
by its process id.

Usage: python3 tsa_server.py PKI NAME PORT_FILE REQUESTS SECONDS
  PKI        the test PKI's folder (tsa.cnf, NAME.pem, NAME.key)
  NAME       the authority: tsa or other-tsa; or silent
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
        with tempfile.TemporaryDirectory() as work:
            query_file = os.path.join(work, "query.tsq")
            reply_file = os.path.join(work, "reply.tsr")
            with open(query_file, "wb") as f:
                f.write(query)
            result = subprocess.run(
                ["openssl", "ts", "-reply", "-config", os.path.join(pki, "tsa.cnf"),
                 "-queryfile", query_file, "-inkey", os.path.join(pki, name + ".key"),
                 "-signer", os.path.join(pki, name + ".pem"), "-out", reply_file],
                cwd=pki, capture_output=True, timeout=30)
            if result.returncode != 0:
                sys.stderr.write(result.stderr.decode(errors="replace"))
                self.send_error(500)
                return
            with open(reply_file, "rb") as f:
                reply = f.read()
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
