"""The run's frame: one run at a time in a checkout, a work folder that is
removed however the run ends, every tool run as a job of its own that a
stop ends at once, the dependencies, the osslsigncode to use, the build,
and the move of the new release into place."""
import ctypes
import errno
import fcntl
import glob
import os
import re
import secrets
import shutil
import signal
import string
import subprocess

import processes
from release.common import fail, say

RELEASE = "build/release"
TREE = "build/release-tree"
# How long a step may take to end once it is told to stop, before SIGKILL.
STOP_GRACE = 1
LEAST_OSSLSIGNCODE = (2, 5)


def private_folder(parent, prefix):
    """A new folder PARENT/PREFIX.XXXXXX that only this user may enter."""
    letters = string.ascii_letters + string.digits
    for _ in range(100):
        path = os.path.join(parent, prefix + "".join(secrets.choice(letters) for _ in range(6)))
        try:
            os.mkdir(path, 0o700)
            return path
        except FileExistsError:
            continue
    fail(f"no new folder {prefix}XXXXXX could be made in {parent}")


def descriptors_named(paths):
    """The descriptors of this process that PATHS name (/dev/fd/N,
    /proc/self/fd/N, /dev/stdin): a tool that reads such a path must have
    them too."""
    named = set()
    for path in paths:
        found = re.fullmatch(r"/(?:dev|proc/self|proc/%d)/fd/([0-9]+)" % os.getpid(), path or "")
        if found:
            named.add(int(found.group(1)))
        elif path == "/dev/stdin":
            named.add(0)
    return named


class Run:
    def __init__(self, root, options, signals, osslsigncode_binary):
        self.root = root
        self.options = options
        self.signals = signals
        self.osslsigncode_binary = osslsigncode_binary
        self.osslsigncode = None
        self.verify_offline = []
        self.started = False
        self.swapped = False
        self.work = None
        self.secrets = None
        self.lock = None
        self.jobs = []
        self.chain = None
        named = descriptors_named([options.password_file, options.pin_file])
        self.reads_stdin = 0 in named
        self.fds = tuple(sorted(named - {0, 1, 2}))

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    # --- The lock, the work folder, the end ---------------------------------

    def take_lock(self):
        """Runs in one checkout take turns: the lock is held until the run
        ends, by every tool it started too, so that a tool of a run killed
        outright still holds it while it runs."""
        os.makedirs(self.path("build"), exist_ok=True)
        self.lock = os.open(self.path("build/release.lock"), os.O_WRONLY | os.O_CREAT | os.O_CLOEXEC,
                            0o644)
        try:
            fcntl.flock(self.lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return
        except BlockingIOError:
            say("another run in this checkout holds build/release.lock: waiting for it to end")
        while True:
            self.signals.wait(0.1)
            self.signals.check()
            try:
                fcntl.flock(self.lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                return
            except BlockingIOError:
                continue

    def start(self):
        """The work folder; from here on a failure says what build/release/
        still holds, and the end removes the work folder and any copy of a
        secret."""
        self.started = True
        self.clear_killed_run()
        self.work = private_folder(self.path("build"), "release-work.")

    def clear_killed_run(self):
        """A run killed by SIGKILL, which nothing sees, leaves its work folder
        and the copy of a secret read from a pipe, which build/release.secrets
        names. Holding the lock, this run knows that run is over."""
        for folder in sorted(glob.glob(self.path("build/release-work.??????"))):
            if os.path.isdir(folder) and not os.path.islink(folder):
                shutil.rmtree(folder, ignore_errors=True)
                say(f"removed {os.path.relpath(folder, self.root)}, which a run that was killed left")
        record = self.path("build/release.secrets")
        if not os.path.isfile(record):
            return
        with open(record, encoding="utf-8", errors="replace") as named:
            folder = named.readline().rstrip("\n")
        if (re.fullmatch(r"/.+/release-secret\.[A-Za-z0-9]{6}", folder) and os.path.isdir(folder)
                and not os.path.islink(folder) and os.stat(folder).st_uid == os.getuid()):
            shutil.rmtree(folder, ignore_errors=True)
            say(f"removed {folder}, the copy of a secret that a run that was killed left")
        os.remove(record)

    def kept_release(self):
        """What build/release/ holds after a run that wrote none, by the
        source it names, so that an earlier release is not taken for this
        run's; None once this run's release is in place."""
        if self.swapped:
            return None
        record = self.path(RELEASE, "toolchain.txt")
        if os.path.isfile(record):
            source = ""
            with open(record, encoding="utf-8", errors="replace") as toolchain:
                for text in toolchain:
                    if text.startswith("source: "):
                        source = text[len("source: "):].rstrip("\n")
                        break
            return f"release: build/release/ is left as it was: the earlier release (source: {source})"
        if not os.path.lexists(self.path(RELEASE)):
            return "release: no release was written"
        return None

    def finish(self):
        """Removes what this run made but its release: the work folder and the
        copy of a secret."""
        for job in list(self.jobs):
            self.end_job(job)
        if self.work:
            shutil.rmtree(self.work, ignore_errors=True)
        if self.secrets:
            shutil.rmtree(self.secrets, ignore_errors=True)
            try:
                os.remove(self.path("build/release.secrets"))
            except FileNotFoundError:
                pass

    # --- Tools ---------------------------------------------------------------

    def tool(self, command, log=None, stdout=None, stderr=None, env=None, umask=None,
             timeout=None):
        """COMMAND's exit status (negative for a signal), run as a job of its
        own in the checkout, its output in LOG (or STDOUT and STDERR, else
        this run's). A stop signal ends it at once and raises
        processes.Stopped; TIMEOUT seconds end it and raise
        subprocess.TimeoutExpired. It ends with this run, even a run killed
        outright (the kernel's parent-death signal), and holds the run's
        lock while it lasts."""
        self.signals.check()
        options = self._child_options(env, umask)
        if log is None:
            return processes.run(command, self.signals, timeout=timeout, grace=STOP_GRACE,
                                 stdout=stdout, stderr=stderr, **options)
        with open(log, "wb") as out:
            return processes.run(command, self.signals, timeout=timeout, grace=STOP_GRACE,
                                 stdout=out, stderr=subprocess.STDOUT, **options)

    def _child_options(self, env=None, umask=None):
        environment = None if env is None else dict(os.environ, **env)

        def in_child():
            processes.end_with_parent(signal.SIGKILL)
            if umask is not None:
                os.umask(umask)

        return dict(stdin=None if self.reads_stdin else subprocess.DEVNULL, env=environment,
                    cwd=self.root, pass_fds=self.fds + ((self.lock,) if self.lock else ()),
                    preexec_fn=in_child)

    def start_job(self, command, log):
        """COMMAND as a job of its own that runs beside the steps, its output
        in LOG; end_job, or the run's end, ends it."""
        self.signals.check()
        with open(log, "wb") as out:
            process = processes.start(command, stdout=out, stderr=subprocess.STDOUT,
                                      **self._child_options())
        self.jobs.append(process)
        return process

    def end_job(self, process):
        processes.end_groups([process.pid], STOP_GRACE)
        process.wait()
        self.jobs.remove(process)

    def output(self, command, env=None):
        """(status, what COMMAND printed, its error output too)."""
        log = os.path.join(self.work, "output.log")
        status = self.tool(command, log=log, env=env)
        with open(log, encoding="utf-8", errors="replace") as text:
            return status, text.read()

    def install_dependencies(self):
        """A person who runs the script gets what it needs installed; the
        tests, which install it up front, set QUOLBE_DEPENDENCIES_INSTALLED=1."""
        if os.environ.get("QUOLBE_DEPENDENCIES_INSTALLED") == "1":
            return
        if self.tool(["bash", "scripts/install-deps.sh"]) != 0:
            fail("scripts/install-deps.sh could not install what the release needs (its report "
                 "is above)")

    def check_osslsigncode(self):
        """osslsigncode is the one OSSLSIGNCODE names, or the one on PATH,
        found once: every step runs that program. Every road works from
        version 2.5, Debian 12's own, on."""
        if self.options.road == "unsigned":
            return
        binary = self.osslsigncode_binary
        named = ", which OSSLSIGNCODE names," if os.environ.get("OSSLSIGNCODE") else ""
        found = shutil.which(binary)
        if not found:
            fail(f"there is no program {binary}{named} to sign with: install Debian's osslsigncode, "
                 "or name another in OSSLSIGNCODE (Debian 12's 2.5: bash "
                 "scripts/fetch-osslsigncode-2.5.sh places it in build/tools/)")
        self.osslsigncode = os.path.abspath(found)
        try:
            _, said = self.output([self.osslsigncode, "--version"])
        except OSError:
            said = ""
        version = re.match(r"osslsigncode ([0-9][0-9.]*[0-9])", said)
        if not version:
            fail(f"{binary}{named} is not an osslsigncode that runs")
        numbers = tuple(int(part) for part in version.group(1).split("."))
        if numbers < LEAST_OSSLSIGNCODE:
            what = {"pkcs12": "signing with a PKCS#12 file", "token": "signing with a key on a token",
                    "attach": "--attach"}[self.options.road]
            fail(f"osslsigncode {version.group(1)} is older than 2.5, the least version that {what} "
                 "works with: install Debian's osslsigncode, or name a newer one in OSSLSIGNCODE")
        # An osslsigncode that fetches the CRLs of a certificate's distribution
        # points as it verifies (2.9) waits on them without a bound, and fails
        # where none answers: revocation is left to Windows, as 2.5 leaves it.
        _, verify_help = self.output([self.osslsigncode, "verify", "--help"])
        if "-ignore-crl" in verify_help:
            self.verify_offline = ["-ignore-crl"]

    # --- The build, and the move into place ----------------------------------

    def build_program(self, version):
        """The program, built with the win32 preset's settings in a tree of
        its own; returns its path."""
        say(f"building the program, version {version}, in {TREE}")
        if self.tool(["cmake", "--preset", "win32", "-B", TREE, "-DBUILD_TESTING=OFF"],
                     stdout=subprocess.DEVNULL) != 0:
            fail(f"cmake could not configure {TREE} (its report is above)")
        if self.tool(["cmake", "--build", TREE, "--target", "quolbe_shipped", "--parallel", "8"]) != 0:
            fail(f"the program does not build in {TREE} (the build's report is above)")
        return self.path(TREE, "shipped", "QuolbeChannel.exe")

    def move_into_place(self, stage):
        """The new release takes the place of build/release/ in one rename, so
        that no moment shows neither. rename(2) cannot replace a folder that
        is not empty; renameat2's RENAME_EXCHANGE swaps the two, and the
        earlier release, now at STAGE, goes with the work folder. Where the
        file system cannot swap, the earlier release is moved aside first."""
        self.signals.check()
        target = self.path(RELEASE)
        if not os.path.lexists(target):
            os.rename(stage, target)
        elif not exchange(stage, target):
            os.rename(target, os.path.join(self.work, "earlier-release"))
            os.rename(stage, target)
        self.swapped = True


AT_FDCWD = -100
RENAME_EXCHANGE = 2


def exchange(new, old):
    """Swaps the paths NEW and OLD in one step; False where the file system
    or the kernel cannot."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.renameat2(AT_FDCWD, os.fsencode(new), AT_FDCWD, os.fsencode(old), RENAME_EXCHANGE) == 0:
        return True
    number = ctypes.get_errno()
    if number in (errno.EINVAL, errno.ENOSYS, errno.EOPNOTSUPP):
        return False
    fail(f"{old} could not be swapped with the new release: {os.strerror(number)}")
