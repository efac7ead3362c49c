#!/usr/bin/python3
"""scripts/wine_server_folder.py: the folder that a prefix's Wine server
keeps under TMPDIR is read from the prefix, and removed, only when the
prefix names one of Wine's own form; the prefixes' end, run.sh and
benchmark.sh remove it after each run. A scratch TMPDIR of the test's own
stands in for /tmp.

Usage: wine_server_folder_test.py SOURCE_DIR SCRATCH
"""
import os
import shutil
import sys

if len(sys.argv) != 3:
    sys.exit("usage: wine_server_folder_test.py SOURCE_DIR SCRATCH")
sys.path.insert(0, os.path.join(sys.argv[1], "scripts"))
import wine_server_folder  # noqa: E402  (the path above)

scratch = sys.argv[2]
tmp = os.path.join(scratch, "tmp")
# what | the prefix's wineserver file (None: no file) | the folder it names,
# made beforehand | the path read | the folder after
CASES = [
    ("a name of Wine's form", "wine-Ab12Cd\n", "wine-Ab12Cd", f"{tmp}/wine-Ab12Cd", "removed"),
    ("the same, with no newline", "wine-Ab12Cd", "wine-Ab12Cd", f"{tmp}/wine-Ab12Cd", "removed"),
    ("no wineserver file", None, "wine-Ab12Cd", None, "kept"),
    ("an empty file", "\n", "wine-Ab12Cd", None, "kept"),
    ("a name of another form", "wine-Ab12Cd-x\n", "wine-Ab12Cd-x", None, "kept"),
    ("a path that leaves TMPDIR", "../wine-Ab12Cd\n", "wine-Ab12Cd", None, "kept"),
]


def main():
    shutil.rmtree(scratch, ignore_errors=True)
    os.environ["TMPDIR"] = tmp
    failed = False
    for what, content, made, expected, after in CASES:
        prefix = os.path.join(scratch, "prefix")
        shutil.rmtree(prefix, ignore_errors=True)
        shutil.rmtree(tmp, ignore_errors=True)
        os.makedirs(prefix)
        os.makedirs(os.path.join(tmp, made))
        if content is not None:
            with open(os.path.join(prefix, "wineserver"), "w") as file:
                file.write(content)
        folder = wine_server_folder.wine_server_folder(prefix)
        wine_server_folder.remove_wine_server_folder(prefix)
        state = "kept" if os.path.exists(os.path.join(tmp, made)) else "removed"
        if folder == expected and state == after:
            print(f"ok: {what}: {folder!r}, the folder {state}")
        else:
            print(f"FAILED: {what}: {folder!r} (not {expected!r}), the folder {state} (not {after})")
            failed = True
    shutil.rmtree(scratch, ignore_errors=True)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
