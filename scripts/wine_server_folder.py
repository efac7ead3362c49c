"""The folder that Debian's Wine server keeps for its socket, under TMPDIR
(or /tmp), whose name it writes into the prefix's file `wineserver`. The
folder stays once the server has ended; Wine makes it again on its next
start. Only a name of Wine's own form is taken, so that a prefix's file
never sends a removal anywhere else.
"""
import os
import re
import shutil

_NAME = re.compile(r"wine-[A-Za-z0-9]{6}")


def wine_server_folder(prefix):
    """The path of PREFIX's folder, or None when the prefix names none or a
    name that is not of Wine's form."""
    try:
        with open(os.path.join(prefix, "wineserver"), encoding="utf-8", errors="replace") as file:
            lines = file.read().splitlines()
    except OSError:
        return None
    if not lines or _NAME.fullmatch(lines[0]) is None:
        return None
    return os.path.join(os.environ.get("TMPDIR") or "/tmp", lines[0])


def remove_wine_server_folder(prefix):
    """Removes PREFIX's folder, once PREFIX's server has ended."""
    folder = wine_server_folder(prefix)
    if folder is not None:
        shutil.rmtree(folder, ignore_errors=True)
