#!/usr/bin/env python3
"""Every Wine test of a win32 build, and every test of the test machinery,
has a time limit of its own, read back from ctest (--show-only=json-v1): a
test that hangs in its prefix ends at its TIMEOUT, not at ctest's default
of 1500 s, holding its prefix's lock and the tier all the while. A Wine
test is one that runs in a prefix (WINEPREFIX in its environment) or
through tests/wine/in_prefix.py; a machinery test is one whose command runs
a script of tests/machinery/ (the stops of Wine tests among them, which
make prefixes of their own).

Usage: wine_timeouts_test.py BUILD_DIR   (a build, or a folder whose
       CTestTestfile.cmake lists tests, such as the copy of fixtures/timeouts.cmake)
"""
import collections
import json
import subprocess
import sys

LONGEST = 300  # seconds: several times the longest Wine test's run on two cores


def kind(test, properties):
    """"Wine" or "machinery" for a test that must have a limit, else None."""
    command = test.get("command") or []
    if any(word.endswith("/in_prefix.py") for word in command) or \
            any(v.startswith("WINEPREFIX=") for v in properties.get("ENVIRONMENT", [])):
        return "Wine"
    if any("/tests/machinery/" in word for word in command):
        return "machinery"
    return None


def main():
    if len(sys.argv) != 2:
        print("usage: wine_timeouts_test.py BUILD_DIR", file=sys.stderr)
        sys.exit(2)
    listing = subprocess.run(["ctest", "--test-dir", sys.argv[1], "--show-only=json-v1"],
                             check=True, capture_output=True, text=True).stdout
    limits = collections.Counter()
    counts = collections.Counter()
    failed = False
    for test in json.loads(listing)["tests"]:
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        what = kind(test, properties)
        if what is None:
            continue
        timeout = properties.get("TIMEOUT")
        if timeout is None or not 0 < timeout <= LONGEST:
            print(f"FAILED: {test['name']}: a {what} test with TIMEOUT {timeout}, not one of its "
                  f"own of at most {LONGEST} s")
            failed = True
        else:
            limits[int(timeout)] += 1
            counts[what] += 1
    if not counts["Wine"] and not failed:
        print("FAILED: ctest lists no Wine test")
        failed = True
    if not failed:
        print(f"ok: each of {counts['Wine']} Wine tests and {counts['machinery']} machinery tests "
              f"has a TIMEOUT of at most {LONGEST} s: "
              + ", ".join(f"{n} of {s} s" for s, n in sorted(limits.items())))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
