"""A checkout for the tests of the test command itself: its scripts as they
are, with install-deps.sh and fetch-osslsigncode-2.5.sh doing nothing and
each tier the stand-in stand_in_tier.py, which does what
CHECKOUT/outcomes/PRESET says (a pass of two tests when there is none). It
also holds the two small ctest projects that the stand-in runs: one whose
tests pass, one where some fail."""
import os
import shutil

HERE = os.path.dirname(os.path.abspath(__file__))
PASSED = """\
add_test(first true)
add_test(second true)
"""
FAILED = """\
add_test(first true)
add_test(second true)
add_test(third false)
add_test(fourth sleep 10)
set_tests_properties(fourth PROPERTIES TIMEOUT 1)
add_test(missing /nonexistent/program)
add_test(skipped sh -c "exit 77")
set_tests_properties(skipped PROPERTIES SKIP_RETURN_CODE 77)
add_test(disabled false)
set_tests_properties(disabled PROPERTIES DISABLED TRUE)
"""


def make(source, checkout, outcomes=None):
    """The checkout at CHECKOUT, from SOURCE's scripts; OUTCOMES: {preset:
    outcome} for the stand-in tiers."""
    shutil.rmtree(checkout, ignore_errors=True)
    shutil.copytree(os.path.join(source, "scripts"), os.path.join(checkout, "scripts"),
                    ignore=shutil.ignore_patterns("__pycache__"))
    for name in ("install-deps.sh", "fetch-osslsigncode-2.5.sh"):
        write(os.path.join(checkout, "scripts", name), "#!/bin/bash\n")
    shutil.copy(os.path.join(HERE, "stand_in_tier.py"),
                os.path.join(checkout, "scripts", "test", "tier.py"))
    write(os.path.join(checkout, "projects", "passed", "CTestTestfile.cmake"), PASSED)
    write(os.path.join(checkout, "projects", "failed", "CTestTestfile.cmake"), FAILED)
    os.makedirs(os.path.join(checkout, "outcomes"))
    for preset, outcome in (outcomes or {}).items():
        write(os.path.join(checkout, "outcomes", preset), outcome + "\n")


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as out:
        out.write(text)
