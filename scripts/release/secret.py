"""The password or PIN. Only openssl and osslsigncode ever read it: the
script itself looks only at the file's kind and mode, never inside."""
import os
import stat
import subprocess

from release.common import fail, warn
from release.run import private_folder


def secret_path(run, what, file):
    """The path that openssl and osslsigncode read the secret from. A regular
    file is read where it is, as often as needed. A pipe or a terminal can
    be read once only: openssl copies it into a private folder in memory
    (QUOLBE_SECRET_DIR, /dev/shm by default), which the run's end removes. A
    run killed by SIGKILL cannot remove it: build/release.secrets names it,
    and the next run removes it."""
    if not os.path.exists(file):
        fail(f"the {what} file {file} does not exist")
    if os.path.isdir(file):
        fail(f"the {what} file {file} is a folder, not a file")
    if not os.access(file, os.R_OK):
        fail(f"the {what} file {file} cannot be read")
    status = os.stat(file)
    if stat.S_ISREG(status.st_mode):
        mode = stat.S_IMODE(status.st_mode)
        if mode & 0o044:
            warn(f"the {what} file {file} can be read by others than its owner (mode {mode:o}): "
                 f"chmod 600 it, or feed the {what} through a pipe")
        return file
    if run.secrets is None:
        memory = os.environ.get("QUOLBE_SECRET_DIR") or ""
        if memory:
            if not (os.path.isdir(memory) and os.access(memory, os.W_OK)):
                fail(f"QUOLBE_SECRET_DIR names {memory}, which is no folder that can be written")
        elif os.access("/dev/shm", os.W_OK):
            memory = "/dev/shm"
        else:
            memory = run.work
        run.secrets = private_folder(memory, "release-secret.")
        with open(run.path("build/release.secrets"), "w", encoding="utf-8") as record:
            record.write(run.secrets + "\n")
    copy = os.path.join(run.secrets, what)
    if run.tool(["openssl", "enc", "-none", "-in", file, "-out", copy],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, umask=0o077) != 0:
        fail(f"the {what} could not be read from {file}")
    return copy
