"""What the test command makes of each tier once it has ended: its line of
the summary and its counts. The counts come from ctest's JUnit XML
(tier.py asks for it with --output-junit), counted as ctest counts: a
disabled test does not count, a skipped one (SKIP_RETURN_CODE,
SKIP_REGULAR_EXPRESSION) counts as passed, and one that could not run
(its program missing, its fixture failed) as failed."""
import xml.etree.ElementTree as ElementTree


class Result:
    """A tier's tests passed and failed, and its line of the summary. A tier
    whose tests never ran, or were stopped, counts as one failed test, so
    that the total cannot read as a pass."""

    def __init__(self, passed, failed, text):
        self.passed = passed
        self.failed = failed
        self.text = text


def broken(step, seconds):
    """STEP (configure, build, or a run that ended otherwise) failed."""
    return Result(0, 1, f"FAILED to {step}, {seconds} s: no test ran (counted as 1 failed test)")


def stopped(signal_name, seconds, done, total):
    return Result(0, 1, f"STOPPED by {signal_name} after {seconds} s, {done} of {total} tests "
                        "done (counted as 1 failed test)")


def tests(junit, seconds, words, output):
    """The tier's tests from JUNIT. WORDS holds what ctest's lines said of a
    test that failed ("Timeout", "Not Run", "Exception: SegFault"...), which
    its XML does not tell apart; OUTPUT is ctest's log, named when there is
    no XML to read."""
    try:
        suite = ElementTree.parse(junit).getroot()
    except (OSError, ElementTree.ParseError):
        suite = None
    if suite is None or suite.tag != "testsuite":
        return Result(0, 1, "FAILED: ctest wrote no results (counted as 1 failed test; "
                            f"see {output})")
    passed = 0
    failed = []
    for case in suite.iter("testcase"):
        status = case.get("status")
        skipped = case.find("skipped")
        if status == "disabled":
            continue
        if status == "run" or (status == "notrun" and skipped is not None and
                               skipped.get("message", "").startswith("SKIP_")):
            passed += 1
        else:
            name = case.get("name")
            failed.append(f"{name} ({words.get(name) or why_failed(case)})")
    total = passed + len(failed)
    if not failed:
        return Result(passed, 0, f"passed: {total} tests, {seconds} s")
    return Result(passed, len(failed),
                  f"FAILED: {len(failed)} of {total} tests, {seconds} s: {', '.join(failed)}")


def why_failed(case):
    for child in ("failure", "skipped"):
        element = case.find(child)
        if element is not None and element.get("message"):
            return element.get("message")
    return "Failed"


def summary(tiers, coverage_line):
    """The summary's lines, from TIERS: (preset, Result or None) pairs."""
    passed = sum(result.passed for _, result in tiers if result)
    failed = sum(result.failed for _, result in tiers if result)
    lines = ["", "test.sh: summary (each tier's ctest output is in build/TIER/ctest-output.log)"]
    for preset, result in tiers:
        lines.append(f"  {preset:<12} {result.text if result else 'did not start'}")
    if failed:
        lines.append("test.sh: some tests failed; rerun one tier's failed tests with "
                     "'ctest --preset TIER --rerun-failed'")
    lines.append(coverage_line)
    lines.append(f"total: {passed} passed, {failed} failed")
    return lines, failed
