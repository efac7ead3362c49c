"""How far the tiers have come, read from their logs (tier.py) while they
run, and the run's output. On a terminal, one status line rewritten in
place, with a line of its own for each test that fails, as it fails.
Elsewhere (CI), plain lines: one for each test that ends, and the output
of each that fails.

The progress is read from ctest's text as it comes: its JUnit XML, which
the summary is made from (results.py), is written only once ctest ends."""
import os
import re

# ctest's line for a test that has ended, e.g.
# " 3/62 Test  #5: portable_tests ...........***Failed    0.19 sec"
RESULT_LINE = re.compile(r"^ *(\d+)/(\d+) +Test +#\d+: (\S+) [ .]*(.*\S) *$")
TEST_START = re.compile(r"^ *Start +\d+:")
CTEST_TOTAL = re.compile(r"^\d+% tests passed")
BUILD_PERCENT = re.compile(r"^\[ *(\d+)%\]")
TIER_TOTAL = re.compile(r"^tier\.py: Total Tests: (\d+|\?)$")
PASSED = ("Passed", "***Skipped", "***Not Run (Disabled)")


class Output:
    """The run's output, standard output. Once it has gone (a closed
    terminal, a reader at the end of a pipe that has ended) what is left to
    say goes nowhere, and `gone` says so: the run then stops as for the
    signal that comes with it (SIGHUP, SIGPIPE), without failing on a
    write."""

    def __init__(self):
        self.fd = 1
        self.terminal = os.isatty(self.fd)
        self.gone = False

    def write(self, text):
        data = text.encode("utf-8", errors="replace")
        while data and not self.gone:
            try:
                data = data[os.write(self.fd, data):]
            except OSError:
                self.gone = True

    def say(self, line):
        """LINE, a line of its own, above the status line on a terminal."""
        self.write(("\r\033[K" if self.terminal else "") + line + "\n")

    def status(self, line):
        """The status line, in place of the last, cut to the terminal's
        width; nothing elsewhere."""
        if not self.terminal:
            return
        try:
            width = os.get_terminal_size(self.fd).columns or 80
        except OSError:
            width = 80
        self.write("\r\033[K" + line[:width - 1])

    def clear_status(self):
        if self.terminal:
            self.write("\r\033[K")


class Lines:
    """The whole lines that a log has gained since the last look."""

    def __init__(self, path):
        self.path = path
        self.offset = 0
        self.rest = b""

    def new(self):
        try:
            with open(self.path, "rb") as log:
                log.seek(self.offset)
                data = log.read()
        except OSError:
            return []
        self.offset += len(data)
        *lines, self.rest = (self.rest + data).split(b"\n")
        return [line.decode("utf-8", errors="replace").rstrip("\r") for line in lines]


class TierProgress:
    """Where one tier is: configuring, building N%, testing done/total, or
    ended; the tests that failed so far, and what ctest said of each."""

    def __init__(self, preset, output):
        self.preset = preset
        self.output = output
        self.phase = "configuring"
        self.percent = 0
        self.done = 0
        self.total = "?"
        self.failures = 0
        self.words = {}
        self.in_failure = False
        self.build = Lines(os.path.join("build", preset, "build-output.log"))
        self.ctest = Lines(os.path.join("build", preset, "ctest-output.log"))

    def follow(self):
        for line in self.build.new():
            percent = BUILD_PERCENT.match(line)
            total = TIER_TOTAL.match(line)
            if percent:
                self.phase, self.percent = "building", int(percent.group(1))
            elif total:
                self.phase, self.total = "testing", total.group(1)
        for line in self.ctest.new():
            self.follow_test(line)

    def follow_test(self, line):
        result = RESULT_LINE.match(line)
        if result:
            done, total, name, said = result.groups()
            said = " ".join(said.split())
            self.in_failure = False
            self.done, self.total = int(done), total
            where = f"test.sh: {self.preset} {done}/{total}"
            if said.startswith(PASSED):
                if not self.output.terminal:
                    self.output.say(f"{where} {name}: {said}")
                return
            self.failures += 1
            self.words[name] = re.sub(r"\s+[\d.]+ sec$", "", said).removeprefix("***")
            self.output.say(f"{where} FAILED {name}: {said} "
                            f"(its output: build/{self.preset}/ctest-output.log)")
            self.in_failure = True
        elif TEST_START.match(line) or CTEST_TOTAL.match(line):
            self.in_failure = False
        elif self.in_failure and not self.output.terminal:
            self.output.say(f"    {line}")

    def piece(self):
        """This tier's piece of the status line."""
        failed = f", {self.failures} failed" if self.failures else ""
        if self.phase == "building":
            return f"{self.preset} building {self.percent}%"
        if self.phase == "testing":
            return f"{self.preset} {self.done}/{self.total}{failed}"
        return f"{self.preset} {self.phase}"
