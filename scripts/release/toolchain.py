"""What made the bytes: the version released, the sources' commit where the
tree is a git checkout of its own, the tools' versions and the Debian
packages they come from."""
import functools
import hashlib
import os
import re
import subprocess

from release.common import fail, printable, warn

# A semantic version (semver.org): MAJOR.MINOR.PATCH, with an optional
# pre-release and build.
SEMANTIC = re.compile(r"(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)"
                      r"(-[0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*)?(\+[0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*)?")
TOOLS = ("i686-w64-mingw32-gcc-win32", "i686-w64-mingw32-g++-win32", "i686-w64-mingw32-ld",
         "i686-w64-mingw32-windres", "cmake")
PACKAGES = ("gcc-mingw-w64-i686-win32", "g++-mingw-w64-i686-win32", "gcc-mingw-w64-base",
            "binutils-mingw-w64-i686", "mingw-w64-i686-dev", "mingw-w64-common", "cmake")


def read_version(root):
    """The version released: the one line of VERSION, a semantic version."""
    path = os.path.join(root, "VERSION")
    try:
        with open(path, "rb") as file:
            text = file.read()
    except OSError as error:
        fail(f"VERSION cannot be read ({error.strerror}): it holds the version released, one line "
             "such as 1.0.0")
    lines = text.decode("utf-8", "replace").split("\n")
    if len(lines) != 2 or lines[1] or not SEMANTIC.fullmatch(lines[0]):
        fail(f"VERSION holds {printable(text.decode('utf-8', 'replace'), 80)!r}, not one line of a "
             "semantic version (MAJOR.MINOR.PATCH, such as 1.0.0, ended by a line feed)")
    return lines[0]


def git(root, *arguments):
    """What git prints, or None where it fails."""
    result = subprocess.run(["git", "-C", root, *arguments], capture_output=True, text=True)
    return result.stdout.strip() if result.returncode == 0 else None


@functools.lru_cache(maxsize=None)
def is_checkout(root):
    top = git(root, "rev-parse", "--show-toplevel")
    return top is not None and os.path.realpath(top) == os.path.realpath(root)


def check_tag(root, version):
    """A commit tagged vX.Y.Z is the release of that version: VERSION must
    say the same, or the release would name another version than its tag."""
    if not is_checkout(root):
        return
    tags = (git(root, "tag", "--points-at", "HEAD") or "").split()
    versions = [tag for tag in tags if re.fullmatch(r"v" + SEMANTIC.pattern, tag)]
    if versions and f"v{version}" not in versions:
        fail(f"HEAD is tagged {', '.join(versions)}, but VERSION says {version}: the release would "
             "name another version than its tag; make VERSION and the tag agree (docs/releasing.md, "
             "Versions and tags)")


def source_of_tree(root):
    """The source of the tree: its commit, where it is a git checkout of its
    own."""
    if not is_checkout(root):
        return "not a git checkout"
    commit = git(root, "rev-parse", "HEAD") or "unknown"
    changes = git(root, "status", "--porcelain")
    return f"commit {commit}" if not changes else f"commit {commit}, with changes not committed"


def warn_of_changes(root):
    """A release of changes not committed names a commit whose program it is
    not."""
    if source_of_tree(root).endswith("with changes not committed"):
        commit = git(root, "rev-parse", "--short", "HEAD")
        warn(f"the checkout has changes not committed: the release is not the program of commit "
             f"{commit}, though it names it; commit them first")


def first_line(command):
    try:
        result = subprocess.run(command, capture_output=True, text=True, errors="replace")
    except OSError:
        return ""
    return result.stdout.split("\n", 1)[0]


def packages(names):
    result = subprocess.run(["dpkg-query", "-W", "-f=package: ${Package} ${Version}\n", *names],
                            capture_output=True, text=True)
    return result.stdout.splitlines()


def record_toolchain(run, version=None):
    """The lines of toolchain.txt."""
    lines = [f"source: {source_of_tree(run.root)}"]
    if version:
        lines.append(f"version: {version}")
    try:
        with open("/etc/debian_version", encoding="utf-8") as file:
            lines.append(f"debian: {file.read().strip()}")
    except OSError:
        lines.append("debian: ")
    lines += [f"{tool}: {first_line([tool, '--version'])}" for tool in TOOLS]
    if run.options.road == "unsigned":
        lines.append("osslsigncode: not used (the program is unsigned)")
    else:
        # Its first two lines: its own version and the OpenSSL it uses.
        said = subprocess.run([run.osslsigncode, "--version"], capture_output=True, text=True,
                              errors="replace").stdout.split("\n")[:2]
        lines.append("osslsigncode: " + " ".join(" ".join(said).split()))
    lines += packages(PACKAGES)
    if run.options.road != "unsigned":
        # The package that owns the binary that ran, however it was found: a
        # name on PATH or a path in OSSLSIGNCODE, through any links.
        path = os.path.realpath(run.osslsigncode)
        owner = subprocess.run(["dpkg-query", "-S", path], capture_output=True, text=True)
        package = owner.stdout.split(":", 1)[0].split(",")[0].strip() if owner.returncode == 0 else ""
        if package:
            lines += packages([package])
        else:
            with open(path, "rb") as file:
                digest = hashlib.sha256(file.read()).hexdigest()
            lines.append(f"osslsigncode binary: {path}, of no installed package (sha256 {digest})")
    return lines
