"""A signing test held open, for wine_ctest_stop: run by the signing tests'
own runner (tests/release/signing/run_signing_test.py), it puts a copy of a
secret in QUOLBE_SECRET_DIR, as the release does with a piped secret, notes
that folder's path and its run folder's in NOTE, and starts a server in a
session of its own, as a test's time-stamp server runs, until it is ended.

Usage: signing_test.py NOTE
"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "scripts"))
import processes  # noqa: E402  (the path above)

with open(os.path.join(os.environ["QUOLBE_SECRET_DIR"], "pin"), "w") as secret:
    secret.write("a secret's copy\n")
with open(sys.argv[1], "w") as note:
    note.write(f"{os.environ['QUOLBE_SECRET_DIR']}\n{os.environ['QUOLBE_SIGNING_RUN']}\n")
server = processes.start(["sleep", "604"])
time.sleep(600)
