#!/usr/bin/env python3
"""Every Wine test of a win32 build has a time limit of its own, read back
from ctest (--show-only=json-v1): a test that hangs in its prefix ends at its
TIMEOUT, not at ctest's default of 1500 s, holding its prefix's lock and the
tier all the while. A Wine test is one that runs in a prefix (WINEPREFIX in
its environment) or through tests/wine/in_prefix.py.

Usage: wine_timeouts_test.py BUILD_DIR
"""
import collections
import json
import subprocess
import sys

LONGEST = 300  # seconds: several times the longest Wine test's run on two cores


def main():
    if len(sys.argv) != 2:
        print("usage: wine_timeouts_test.py BUILD_DIR", file=sys.stderr)
        sys.exit(2)
    listing = subprocess.run(["ctest", "--test-dir", sys.argv[1], "--show-only=json-v1"],
                             check=True, capture_output=True, text=True).stdout
    limits = collections.Counter()
    failed = False
    for test in json.loads(listing)["tests"]:
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        in_prefix = any(word.endswith("/in_prefix.py") for word in test.get("command", []))
        in_wine = any(v.startswith("WINEPREFIX=") for v in properties.get("ENVIRONMENT", []))
        if not (in_prefix or in_wine):
            continue
        timeout = properties.get("TIMEOUT")
        if timeout is None or not 0 < timeout <= LONGEST:
            print(f"FAILED: {test['name']}: TIMEOUT {timeout}, not one of its own of at most "
                  f"{LONGEST} s")
            failed = True
        else:
            limits[int(timeout)] += 1
    if not limits and not failed:
        print("FAILED: ctest lists no Wine test")
        failed = True
    if not failed:
        print(f"ok: each of {sum(limits.values())} Wine tests has a TIMEOUT of at most {LONGEST} s: "
              + ", ".join(f"{n} of {s} s" for s, n in sorted(limits.items())))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
