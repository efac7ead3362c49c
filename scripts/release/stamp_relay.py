"""Carries one RFC 3161 query of osslsigncode to a time-stamp server and its
answer back, listening on 127.0.0.1 alone, and keeps both: the release then
judges the stamp against the very query it answers (its nonce, its
imprint), and names what happened when no stamp came. A query without a
nonce gets one. It relays one query, gives the server SECONDS from the
query's arrival for its whole answer, however slowly it comes, and ends
with the release that started it; the release stops it earlier by its
process id.

Usage: stamp_relay.py URL SECONDS FOLDER
  URL      the time-stamp server, http:// or https://
  SECONDS  how long the server may take to answer
  FOLDER   where it writes port (once it listens), query.tsq, answer.tsr
           and outcome, one line: "answered", "no connection: REASON",
           "no answer within SECONDS s", "it answered HTTP status N,
           REASON", "its answer is no HTTP: REASON" or "its answer is larger
           than 1 MiB, far more than a time stamp"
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

from asn1crypto import tsp

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import processes  # noqa: E402  (the path above)

LARGEST = 1 << 20
url, seconds, folder = sys.argv[1], int(sys.argv[2]), sys.argv[3]


class OutOfTime(Exception):
    pass


def out_of_time(*_):
    # The one way to end a blocking urllib call at a deadline, whatever the
    # server sends meanwhile (a byte every now and then resets a socket's
    # own time limit).
    raise OutOfTime()


class NoRedirect(urllib.request.HTTPRedirectHandler):
    """A redirect is reported by its status, not followed."""

    def redirect_request(self, *_):
        return None


opener = urllib.request.build_opener(NoRedirect)


def plain(reason):
    """The reason as a clause: the system's words begin in lower case, a
    server's own text is left as it came."""
    if getattr(reason, "strerror", None):
        return reason.strerror[:1].lower() + reason.strerror[1:]
    return str(reason) or type(reason).__name__


def ask(query):
    """(outcome, answer or None) of one query to the server."""
    request = urllib.request.Request(
        url, data=query, headers={"Content-Type": "application/timestamp-query"})
    signal.setitimer(signal.ITIMER_REAL, seconds)
    try:
        with opener.open(request, timeout=seconds) as response:
            answer = response.read(LARGEST + 1)
        if len(answer) > LARGEST:
            return "its answer is larger than 1 MiB, far more than a time stamp", None
        return "answered", answer
    except urllib.error.HTTPError as error:
        return f"it answered HTTP status {error.code}, {error.reason}", None
    except urllib.error.URLError as error:
        if isinstance(error.reason, (socket.timeout, TimeoutError, OutOfTime)):
            return f"no answer within {seconds} s", None
        return f"no connection: {plain(error.reason)}", None
    except (OutOfTime, socket.timeout, TimeoutError):
        return f"no answer within {seconds} s", None
    except (http.client.HTTPException, OSError) as error:
        return f"its answer is no HTTP: {plain(error)}", None
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)


def with_nonce(query):
    """The query with a nonce of its own where osslsigncode sent none (2.5
    sends none), so that every answer is checked to be to this query."""
    try:
        request = tsp.TimeStampReq.load(query, strict=True)
        if request["nonce"].native is not None:
            return query
        request["nonce"] = (0x40 | secrets.randbits(6)) << 56 | secrets.randbits(56)
        return request.dump(force=True)
    except (ValueError, TypeError, KeyError):
        return query


def write(name, content):
    path = os.path.join(folder, name)
    with open(path + ".new", "wb") as file:
        file.write(content)
    os.rename(path + ".new", path)


class Relay(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        query = with_nonce(self.rfile.read(min(length, 65536)))
        write("query.tsq", query)
        outcome, answer = ask(query)
        if answer is not None:
            write("answer.tsr", answer)
        write("outcome", (outcome + "\n").encode("utf-8", "backslashreplace"))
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


processes.end_with_parent(signal.SIGTERM)
signal.signal(signal.SIGALRM, out_of_time)
server = http.server.HTTPServer(("127.0.0.1", 0), Relay)
# osslsigncode connects at once; the release ends the relay once it has.
server.timeout = seconds + 30
write("port", str(server.server_address[1]).encode())
server.handle_request()
os._exit(0)
