"""What every step of the release shares: how a run ends, what it says, and
how text that comes from outside (a server, a certificate, a tool's report)
is shown."""
import sys
import unicodedata


class UsageError(Exception):
    """A mistake in the options: nothing on disk has changed. Status 2."""


class Failure(Exception):
    """Any other failure, named by its message. Status 1."""


def fail(message):
    raise Failure(message)


def usage_error(message):
    raise UsageError(message)


def _write(stream, line):
    stream.write(line + "\n")
    stream.flush()


def say(text):
    _write(sys.stdout, f"release: {text}")


def warn(text):
    _write(sys.stderr, f"release: warning: {text}")


def line(text):
    """A line of the run's result, as it is, on the output."""
    _write(sys.stdout, text)


def report(text):
    """A tool's report for the person to read: each line shown safely."""
    for each in text.splitlines():
        _write(sys.stderr, printable(each, 400))


# Characters that a terminal acts on rather than shows (C0 and C1 controls,
# DEL), and those that change how the rest of a line reads (the Unicode
# format characters, such as the bidirectional overrides, and the line and
# paragraph separators).
_UNSHOWN = {"Cc", "Cf", "Zl", "Zp", "Cs", "Co"}


def printable(text, limit=200):
    """TEXT as it is safe to show on a terminal: every character that is not
    shown as itself written as an escape (\\x1b, \\u202e; a backslash as
    \\\\, a tab as it is), bytes that are no UTF-8 as \\xHH, and cut to LIMIT
    characters, saying how many more there were."""
    if isinstance(text, bytes):
        text = text.decode("utf-8", "surrogateescape")
    shown = []
    for character in text:
        code = ord(character)
        if character == "\\":
            shown.append("\\\\")
        elif character == "\t":
            shown.append(character)
        elif 0xDC80 <= code <= 0xDCFF:
            shown.append(f"\\x{code - 0xDC00:02x}")
        elif unicodedata.category(character) in _UNSHOWN:
            shown.append(f"\\x{code:02x}" if code < 0x100 else f"\\u{code:04x}")
        else:
            shown.append(character)
    joined = "".join(shown)
    if len(joined) > limit:
        return f"{joined[:limit]}... ({len(joined) - limit} characters more)"
    return joined


def listed(items):
    """Items as one list: "a, b", or "none"."""
    return ", ".join(items) if items else "none"


def joined(items):
    """Items on one line: "a; b"."""
    return "; ".join(items)


def openssl_date(moment):
    """A moment as openssl prints one: "Feb  1 00:00:00 2020 GMT"."""
    return f"{moment:%b} {moment.day:2d} {moment:%H:%M:%S %Y} GMT"


def duration(seconds):
    """A length of time in words, to its largest unit: "1 day", "3 hours",
    "2 minutes", "40 s"; a length just short of a unit (a day less the
    moment a test takes) counts as that unit."""
    for size, one, many in ((86400, "day", "days"), (3600, "hour", "hours"),
                            (60, "minute", "minutes")):
        if seconds >= size * 0.95:
            count = round(seconds / size)
            return f"{count} {one if count == 1 else many}"
    return f"{round(seconds)} s"
