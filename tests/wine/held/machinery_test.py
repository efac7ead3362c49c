"""A test of the test machinery held open, for wine_ctest_stop: like the
machinery's tests (tests/machinery/runs.py), it starts a run in a session
of its own, which the stop of a bare ctest does not reach, and waits for it.

Usage: machinery_test.py
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "machinery"))
import runs  # noqa: E402  (the path above)

test = runs.Runs("held_machinery_test")
run = test.start(["sleep", "605"], f"held-{os.getpid()}")
test.wait(run, 600)
