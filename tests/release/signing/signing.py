"""What the signing tests share: their checks, the run that
run_signing_test.py gives each test (its folder, its secret folder, its
time), its PKI and its copy of the checkout, runs of release.sh, the
time-stamp servers, the program's layout, and reading an strace of a run.
Each test is a script of its own, run by Debian's /usr/bin/python3 under
run_signing_test.py."""
import atexit
import hashlib
import os
import re
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPTS = os.path.normpath(os.path.join(HERE, "../../../scripts"))
sys.path.insert(0, SCRIPTS)
import processes  # noqa: E402  (the path above)

PYTHON = "/usr/bin/python3"
# The tests install nothing: scripts/test.sh has installed it all.
os.environ["QUOLBE_DEPENDENCIES_INSTALLED"] = "1"
# The test's run folder, removed when the test ends, whichever way.
RUN = os.environ.get("QUOLBE_SIGNING_RUN") or sys.exit("the signing tests run under "
                                                       "run_signing_test.py")
# When the test's own time ends (time.monotonic), which its servers live up to.
ENDS_AT = float(os.environ.get("QUOLBE_SIGNING_ENDS_AT") or time.monotonic() + 600)
DESCRIPTION = "Tarvix Quolbe Pellwick"


class Checks:
    """Checks that each print ok: or FAILED:, and the test's end. A check
    made with claim() checks the claim a planted fault breaks: with PLANT
    (plants.py) the test is that fault's twin, and passes only when some
    claim check failed and every other check passed."""

    def __init__(self, plant=None):
        self.failed = []
        self.claims_failed = []
        self.plant = plant

    def check(self, description, passed):
        passed = bool(passed)
        print(f"{'ok' if passed else 'FAILED'}: {description}", flush=True)
        if not passed:
            self.failed.append(description)
        return passed

    def claim(self, description, passed):
        passed = bool(passed)
        print(f"{'ok' if passed else 'FAILED'}: {description}", flush=True)
        if not passed:
            self.claims_failed.append(description)
        return passed

    def finish(self):
        if self.plant:
            if self.failed:
                print(f"some checks FAILED that the plant {self.plant} does not break", flush=True)
                sys.exit(1)
            if not self.claims_failed:
                print(f"FAILED: with {self.plant} planted, every check of its claim passed", flush=True)
                sys.exit(1)
            print(f"ok: the plant {self.plant} is caught: {len(self.claims_failed)} checks of its claim "
                  "FAILED, as they must", flush=True)
            sys.exit(0)
        failed = self.failed + self.claims_failed
        print("all checks passed" if not failed else "some checks FAILED", flush=True)
        sys.exit(1 if failed else 0)


def say(text):
    print(text, flush=True)


def read(path, mode="r"):
    with open(path, mode, **({} if "b" in mode else {"encoding": "utf-8", "errors": "replace"})) as file:
        return file.read()


def lines(path):
    return read(path).splitlines()


def has_line(path, pattern):
    """A line of the file matches the regular expression PATTERN from its start."""
    return any(re.match(pattern, each) for each in lines(path))


def has_exact_line(path, text):
    return text in lines(path)


# --- The PKI and the checkout ------------------------------------------------

def make_pki():
    """The test's own PKI, in RUN/pki (see make_test_pki.sh)."""
    pki = os.path.join(RUN, "pki")
    subprocess.run(["bash", os.path.join(HERE, "make_test_pki.sh"), pki], check=True)
    return pki


def copy_checkout(source, copy):
    """The tree as it would be committed (tracked files and new ones not
    ignored), as scripts/release.sh sees a checkout, as
    tests/release/copy_checkout.sh copies it."""
    listed = subprocess.run(["git", "-C", source, "ls-files", "-z", "--cached", "--others",
                             "--exclude-standard"], check=True, capture_output=True).stdout
    shutil.rmtree(copy, ignore_errors=True)
    for name in sorted(set(os.fsdecode(name) for name in listed.split(b"\0") if name)):
        origin = os.path.join(source, name)
        # A tracked file deleted in the checkout is not part of the tree.
        if not os.path.lexists(origin):
            continue
        target = os.path.join(copy, name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(origin, target, follow_symlinks=False)
    return copy


def own_copy(source, plant=None):
    """The test's copy of the checkout, in a folder of another name and depth
    than the one release_signed keeps; with PLANT (plants.py) planted."""
    copy = copy_checkout(source, os.path.join(RUN, "elsewhere", "a-folder-of-another-depth",
                                              "checkout"))
    if plant:
        import plants
        plants.plant(copy, plant)
    return copy


def publisher_certificate(pki, name, subject, extensions, *ca_options):
    """NAME.pem and NAME.p12 (with the chain) in the test's PKI, a
    code-signing certificate of the publishers' shared key, issued now by the
    issuing CA, with EXTENSIONS (lines of openssl's x509v3 configuration)
    besides."""
    with open(os.path.join(pki, f"{name}.cnf"), "w", encoding="utf-8") as file:
        file.write("[extensions]\nbasicConstraints = CA:FALSE\nkeyUsage = critical, "
                   f"digitalSignature\nextendedKeyUsage = codeSigning\n{extensions}\n")
    quiet = dict(cwd=pki, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["openssl", "req", "-new", "-key", "publisher.key", "-subj", f"/CN={subject}",
                    "-out", f"{name}.csr"], **quiet)
    subprocess.run(["openssl", "ca", "-batch", "-config", "ca.cnf", "-cert", "issuing.pem",
                    "-keyfile", "issuing.key", "-extfile", f"{name}.cnf", "-extensions", "extensions",
                    "-in", f"{name}.csr", "-out", f"{name}.pem", "-notext", *ca_options], **quiet)
    subprocess.run(["openssl", "pkcs12", "-export", "-passout", "file:password", "-inkey",
                    "publisher.key", "-in", f"{name}.pem", "-certfile", "chain.pem",
                    "-out", f"{name}.p12"], **quiet)


def run_release(copy, log, *arguments, env=None, stdin=subprocess.DEVNULL, prefix=(), **options):
    """The status of release.sh in COPY, its output in LOG; PREFIX runs it
    (strace ...)."""
    environment = dict(os.environ, **(env or {}))
    with open(log, "wb") as out:
        return subprocess.run([*prefix, "bash", os.path.join(copy, "scripts", "release.sh"), *arguments],
                              stdin=stdin, stdout=out, stderr=subprocess.STDOUT, env=environment,
                              **options).returncode


def show(path, skip=r"^\[|^-- "):
    """The log of a run, but the build's progress lines."""
    for each in lines(path):
        if not re.match(skip, each):
            say(each)


# --- Time-stamp servers ------------------------------------------------------

def server_lifetime():
    """How long a server of the test lives: as long as the test may."""
    return max(1.0, ENDS_AT - time.monotonic())


class Servers:
    """The test's time-stamp servers (tsa_server.py), each on 127.0.0.1,
    answering at most 20 queries, living as long as the test may, stopped
    by its process id when the test ends."""

    def __init__(self, pki):
        self.pki = pki
        self.started = []
        self.logs = {}
        atexit.register(self.stop)

    def start(self, name):
        number = len(self.started)
        port_file = os.path.join(self.pki, f"tsa-port.{number}")
        log = os.path.join(self.pki, f"tsa-{number}.log")
        with open(log, "wb") as out:
            server = subprocess.Popen([PYTHON, os.path.join(HERE, "tsa_server.py"), self.pki, name,
                                       port_file, "20", f"{server_lifetime():.0f}"],
                                      stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
        self.started.append(server)
        deadline = processes.Deadline(10)
        while not os.path.exists(port_file) and server.poll() is None and not deadline.passed():
            time.sleep(0.02)
        if not os.path.exists(port_file):
            say(f"the time-stamp server {name} did not start:")
            say(read(log))
            sys.exit(1)
        url = f"http://127.0.0.1:{read(port_file).strip()}"
        os.remove(port_file)
        self.logs[url] = log
        return url

    def log(self, url):
        return read(self.logs[url])

    def stop(self):
        for server in self.started:
            if server.poll() is None:
                server.send_signal(signal.SIGTERM)
        for server in self.started:
            server.wait()
        self.started = []


def closed_port():
    """A port on 127.0.0.1 where nothing listens: one bound and closed again."""
    import socket
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


# --- osslsigncode and the program ---------------------------------------------

OSSLSIGNCODE = os.environ.get("OSSLSIGNCODE") or "osslsigncode"


def osslsigncode(*arguments, **options):
    """The osslsigncode that release.sh is pointed at, for the tests' own
    checks: a CompletedProcess, its output as text."""
    return subprocess.run([OSSLSIGNCODE, *arguments], capture_output=True, text=True,
                          errors="replace", **options)


def verify_offline():
    """osslsigncode verify's option to fetch no CRL, where it has one (2.9
    fetches those of a certificate's distribution points)."""
    return ["-ignore-crl"] if "-ignore-crl" in osslsigncode("verify", "--help").stdout + \
        osslsigncode("verify", "--help").stderr else []


def verifies(program, *options):
    return osslsigncode("verify", *verify_offline(), *options, "-in", program).returncode == 0


def flip_byte(path, offset):
    """Inverts every bit of one byte."""
    with open(path, "r+b") as file:
        file.seek(offset)
        byte = file.read(1)[0]
        file.seek(offset)
        file.write(bytes([byte ^ 0xFF]))


class Layout:
    """Where the parts of a PE file lie, read with pefile: the header's
    checksum and certificate table entry, the certificate table, and the
    sections' raw data."""

    def __init__(self, path):
        import pefile
        pe = pefile.PE(path, fast_load=True)
        self.checksum_at = pe.OPTIONAL_HEADER.get_field_absolute_offset("CheckSum")
        entry = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]]
        self.security_entry_at = entry.get_file_offset()
        # The certificate table's address is a file offset.
        self.table_at, self.table_size = entry.VirtualAddress, entry.Size
        raw = [(section.PointerToRawData, section.SizeOfRawData) for section in pe.sections
               if section.SizeOfRawData]
        self.first_raw = min(start for start, _ in raw)
        self.raw_end = max(start + size for start, size in raw)
        pe.close()


def sha256_of(path):
    return hashlib.sha256(read(path, "rb")).hexdigest()


def subjects_carried(pem):
    """The common names of the certificates a detached signature carries,
    sorted, joined by ";"."""
    from asn1crypto import cms
    from asn1crypto import pem as asn1_pem
    _, _, der = asn1_pem.unarmor(read(pem, "rb"))
    signed = cms.ContentInfo.load(der)["content"]
    return ";".join(sorted(choice.chosen.subject.native["common_name"]
                           for choice in signed["certificates"]))


# --- Traces -------------------------------------------------------------------

def unescaped(text):
    """A string as strace prints it, its C escapes (\\320\\237, \\") decoded."""
    import codecs
    return codecs.escape_decode(text.encode("latin-1", "backslashreplace"))[0].decode("utf-8", "replace")


def executions(trace):
    """(pid, time or None, program, arguments) of each execve that
    succeeded, from strace -f -e trace=execve,openat -s 65536 -v."""
    found = []
    for each in lines(trace):
        match = re.match(r'(\d+)\s+(?:(\d+\.\d+)\s+)?execve\("([^"]*)", \[(.*?)\](, \[|\))', each)
        if match and " = -1 " not in each:
            words = [unescaped(word) for word in re.findall(r'"((?:[^"\\]|\\.)*)"', match.group(4))]
            found.append((match.group(1), float(match.group(2)) if match.group(2) else None,
                          unescaped(match.group(3)), words))
    return found


def secret_openers(trace, *files):
    """The programs that opened any of FILES, from an strace -f -e
    trace=execve,openat of a run, counting the private copy a run makes of a
    secret read from a pipe (a file in it, not the folder the cleanup opens to
    empty it), under any spelling of its path: each process's program is the
    last one it executed (one that executed none counts as "(forked)")."""
    program, openers = {}, set()
    for each in lines(trace):
        pid = each.split(" ", 1)[0]
        match = re.search(r' execve\("((?:[^"\\]|\\.)*)"', each)
        if match and " = -1 " not in each:
            program[pid] = os.path.basename(unescaped(match.group(1)))
            continue
        match = re.search(r' openat\([^"]*"((?:[^"\\]|\\.)*)"', each)
        if not match or " = -1 " in each:
            continue
        path = unescaped(match.group(1)).replace("/./", "/")
        copy = re.search(r"/release-secret\.[A-Za-z0-9]+/.", path) and "O_DIRECTORY" not in each
        if path in files or copy:
            openers.add(program.get(pid, "(forked)"))
    return " ".join(sorted(openers))


def same_tree(first, second):
    """Two folders hold the same files, byte for byte."""
    def files(top):
        found = {}
        for folder, _, names in os.walk(top):
            for name in names:
                path = os.path.join(folder, name)
                found[os.path.relpath(path, top)] = read(path, "rb")
        return found
    return os.path.isdir(first) and os.path.isdir(second) and files(first) == files(second)


def no_control_characters(path):
    """The file holds no character that a terminal acts on, but line ends
    and tabs."""
    return re.search(rb"[\x00-\x08\x0b-\x1f\x7f]", read(path, "rb")) is None
