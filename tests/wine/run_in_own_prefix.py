#!/usr/bin/python3
"""Runs one Wine test of the win32 build by hand, with extra arguments (a
GoogleTest filter, say), in a throwaway Wine prefix of its own, and removes
that prefix afterwards, also when the run is interrupted. The test's
command, its environment and its folder are the ones ctest gives it, read
from ctest itself; only the prefix is this run's own, so the test run's
prefixes are never touched.

Usage: run_in_own_prefix.py TEST [ARGUMENT...]
  TEST      a test that runs in a Wine prefix, as 'ctest --preset win32 -N'
            names it: portable_tests, e2e_tests_win64, ...
  ARGUMENT  added to the end of its command, e.g. --gtest_filter='ChannelStore*'

The prefix and its session live in build/win32/own-prefix.XXXXXX/. When the
test fails or is interrupted, the logs of its X server and of Wine are kept
there, in prefix-logs/, and the script says so; otherwise the folder goes.
Its exit status is the test's. Ctrl-C (or SIGTERM, SIGHUP) ends the test,
then the prefix, and then the script by that signal; a second one does not
cut that short.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
import processes  # noqa: E402  (the path above)

NAME = "run_in_own_prefix.py"
BUILD = os.path.join(os.path.dirname(os.path.dirname(HERE)), "build", "win32")
STOP_GRACE = 5  # seconds for a stopped test to end before SIGKILL


def usage():
    print(f"usage: {NAME} TEST [ARGUMENT...]   (TEST as 'ctest --preset win32 -N' names it)",
          file=sys.stderr)
    sys.exit(2)


def refuse(message):
    print(f"{NAME}: {message}", file=sys.stderr)
    print(f"{NAME}: list the tests with 'ctest --preset win32 -N'", file=sys.stderr)
    sys.exit(2)


def properties(test):
    return {item["name"]: item["value"] for item in test.get("properties", [])}


def read_test(wanted):
    """The test's entry in ctest's own list: its folder, its environment,
    its command, and the keeper and environment of its prefix's fixture. A
    test that needs no Wine prefix, or that works on the test run's prefix
    itself (the registry restart names it), is refused."""
    listing = subprocess.run(["ctest", "--test-dir", BUILD, "--show-only=json-v1"],
                             capture_output=True, text=True, check=True).stdout
    tests = json.loads(listing)["tests"]
    test = next((t for t in tests if t["name"] == wanted), None)
    if test is None:
        refuse(f"no test named {wanted} in {BUILD}")
    fixtures = [f for f in properties(test).get("FIXTURES_REQUIRED", []) if f.startswith("wine_prefix")]
    setup = next((t for t in tests if fixtures and fixtures[0] in
                  properties(t).get("FIXTURES_SETUP", [])), None)
    if setup is None:
        refuse(f"{wanted} runs in no Wine prefix: run it with ctest")
    environment = properties(test)["ENVIRONMENT"]
    prefix = next(v for v in environment if v.startswith("WINEPREFIX="))[len("WINEPREFIX="):]
    if any(prefix in word for word in test["command"]):
        refuse(f"{wanted} works on the test run's own prefix: run it with ctest")
    return {"folder": properties(test).get("WORKING_DIRECTORY", BUILD),
            "keeper": setup["command"][-1], "environment": environment,
            "fixture_environment": properties(setup)["ENVIRONMENT"], "command": test["command"]}


def environment_of(variables, prefix, scratch):
    """The environment ctest gives, with this run's own prefix in place of
    the test run's. The C runtime test's program writes a file that the test
    run writes too: this run's goes into its own folder."""
    environment = dict(os.environ)
    for variable in variables:
        name, _, value = variable.partition("=")
        if name == "WINEPREFIX":
            value = prefix
        elif name == "ARGUMENT_ECHO_FILE":
            value = "Z:" + f"{scratch}/argument_echo.out".replace("/", "\\")
        environment[name] = value
    return environment


def run_test(command, folder, environment, signals):
    """The test, in a process group of its own: a stop reaches it with the
    signal that came, and then its group ends."""
    test = processes.start(command, cwd=folder, env=environment)
    try:
        if not processes.wait_for(test, signals):
            processes.signal_group(test.pid, signals.first)
            deadline = processes.Deadline(STOP_GRACE)
            while not processes.has_ended(test) and not deadline.passed():
                time.sleep(0.05)
    finally:
        processes.end_groups([test.pid], STOP_GRACE)
        status = test.wait()
    signals.check()
    return 128 - status if status < 0 else status


def main():
    if len(sys.argv) < 2 or sys.argv[1].startswith("-"):
        usage()
    if not os.path.isfile(f"{BUILD}/CTestTestfile.cmake"):
        print(f"{NAME}: no win32 build in {BUILD}: run 'cmake --preset win32 && cmake --build "
              "--preset win32' first", file=sys.stderr)
        sys.exit(1)
    test = read_test(sys.argv[1])
    scratch = tempfile.mkdtemp(prefix="own-prefix.", dir=BUILD)
    prefix = f"{scratch}/prefix"
    fixture = environment_of(test["fixture_environment"], prefix, scratch)
    signals = processes.Signals()
    status = 1
    try:
        print(f"{NAME}: starting a prefix of its own in {prefix}", flush=True)
        # In this script's own group, as ctest runs a fixture: what the start
        # leaves running is the prefix's, for its end; its watchdog ends it
        # should this script be killed.
        start = subprocess.Popen(["/usr/bin/python3", f"{HERE}/wine_prefix.py", "start", prefix,
                                  test["keeper"]], env=fixture)
        processes.wait_for(start, signals)
        status = start.wait()
        signals.check()
        if status == 0:
            status = run_test(test["command"] + sys.argv[2:], test["folder"],
                              environment_of(test["environment"], prefix, scratch), signals)
    except processes.Stopped:
        print(f"{NAME}: interrupted: ending the prefix", file=sys.stderr)
    finally:
        # Ends the prefix and removes this run's folder, unless the prefix's
        # end kept the logs of a failed or interrupted test there.
        if os.path.isdir(prefix) or os.path.isdir(f"{prefix}-session"):
            subprocess.run(["/usr/bin/python3", f"{HERE}/wine_prefix.py", "end", prefix],
                           env=fixture)
        if os.path.isdir(f"{prefix}-logs"):
            print(f"{NAME}: the logs are kept in {prefix}-logs/; remove them with: rm -rf "
                  f"{scratch}", file=sys.stderr)
        else:
            shutil.rmtree(scratch, ignore_errors=True)
    if signals.stopped:
        processes.end_by_signal(signals.first)
    sys.exit(status)


if __name__ == "__main__":
    main()
