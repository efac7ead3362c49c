"""Carries one RFC 3161 query of osslsigncode to a time-stamp server and
its answer back, listening on 127.0.0.1 alone, and keeps both: the script
then judges the stamp against the very query it answers (its nonce, its
imprint), and names what happened when no stamp came. A query without a
nonce gets one. It relays one query,
and ends by itself SECONDS after it started; the script stops it earlier
by its process id.

Usage: python3 stamp_relay.py URL SECONDS FOLDER
  URL      the time-stamp server, http:// or https://
  SECONDS  how long the server may take to answer
  FOLDER   where it writes port (once it listens), query.tsq, answer.tsr
           and outcome, one line: "answered", "no connection: REASON",
           "no answer within SECONDS s", "it answered HTTP status N,
           REASON" or "its answer is no HTTP: REASON"
"""
import http.client
import http.server
import os
import secrets
import signal
import socket
import sys
import urllib.error
import urllib.request

from asn1_der import NotDer, der, element

url, seconds, folder = sys.argv[1], int(sys.argv[2]), sys.argv[3]


class OutOfTime(Exception):
    pass


def out_of_time(*_):
    raise OutOfTime()


class NoRedirect(urllib.request.HTTPRedirectHandler):
    """A redirect is reported by its status, not followed."""

    def redirect_request(self, *_):
        return None


opener = urllib.request.build_opener(NoRedirect)


def plain(reason):
    text = str(getattr(reason, "strerror", None) or reason)
    return text[:1].lower() + text[1:]


def ask(query):
    """(outcome, answer or None) of one query to the server."""
    request = urllib.request.Request(
        url, data=query, headers={"Content-Type": "application/timestamp-query"})
    try:
        with opener.open(request, timeout=seconds) as response:
            return "answered", response.read(1 << 20)
    except urllib.error.HTTPError as error:
        return f"it answered HTTP status {error.code}, {error.reason}", None
    except urllib.error.URLError as error:
        if isinstance(error.reason, (socket.timeout, TimeoutError)):
            return f"no answer within {seconds} s", None
        return f"no connection: {plain(error.reason)}", None
    except (OutOfTime, socket.timeout, TimeoutError):
        return f"no answer within {seconds} s", None
    except (http.client.HTTPException, OSError) as error:
        return f"its answer is no HTTP: {plain(error) or type(error).__name__}", None


def with_nonce(query):
    """The query with a nonce of its own where osslsigncode sent none (2.5
    sends none), so that every answer is checked to be to this query.
    TimeStampReq: version, messageImprint, reqPolicy?, nonce?, certReq?,
    extensions?; the nonce is the INTEGER after the version."""
    try:
        _, start, end = element(query, 0)
        fields, at = [], start
        while at < end:
            tag, _, after = element(query, at)
            fields.append((tag, at))
            at = after
    except NotDer:
        return query
    if [tag for tag, _ in fields].count(0x02) != 1 or end != len(query):
        return query
    place = next((at for tag, at in fields[1:] if tag not in (0x30, 0x06)), end)
    nonce = der(0x02, bytes([0x40 | secrets.randbits(6)]) + secrets.token_bytes(7))
    return der(0x30, query[start:place] + nonce + query[place:end])


def write(name, content):
    path = os.path.join(folder, name)
    with open(path + ".new", "wb") as f:
        f.write(content)
    os.rename(path + ".new", path)


class Relay(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        query = with_nonce(self.rfile.read(min(length, 65536)))
        write("query.tsq", query)
        outcome, answer = ask(query)
        if answer is not None:
            write("answer.tsr", answer)
        write("outcome", (outcome + "\n").encode())
        if answer is None:
            self.send_error(502)
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)

    def log_message(self, *_):
        pass


signal.signal(signal.SIGALRM, out_of_time)
signal.alarm(seconds)
try:
    server = http.server.HTTPServer(("127.0.0.1", 0), Relay)
    write("port", str(server.server_address[1]).encode())
    server.handle_request()
except OutOfTime:
    pass
os._exit(0)
