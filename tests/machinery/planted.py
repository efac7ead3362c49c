#!/usr/bin/env python3
"""Runs a machinery test on a copy of the checkout's scripts and machinery
tests with one fault planted, so that the test is seen to fail on the fault
it exists for, in every run (each plant's twin in CMakeLists.txt wants that
refusal). The copy goes to SCRATCH; each argument's @CHECKOUT@ is replaced
by its path, and the test runs in place of this script. A plant whose text
is no longer in its file, or is there more than once, is said and ends
with status 3, which no twin takes for the refusal it wants.

Usage: planted.py SOURCE_DIR SCRATCH PLANT COMMAND [ARGUMENT...]
"""
import collections
import os
import shutil
import sys

Plant = collections.namedtuple("Plant", "file old new fault")

PLANTS = {
    "has-ended-reaps": Plant(
        "scripts/processes.py",
        "return os.waitid(os.P_PID, process.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT) is not None",
        "return os.waitid(os.P_PID, process.pid, os.WEXITED | os.WNOHANG) is not None",
        "has_ended reaps the leader, whose group's id may then name another group"),
    "exit-status-reaps": Plant(
        "scripts/processes.py",
        "info = os.waitid(os.P_PID, process.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT)",
        "info = os.waitid(os.P_PID, process.pid, os.WEXITED | os.WNOHANG)",
        "exit_status reaps the leader it reads"),
    "no-kill-after-grace": Plant(
        "scripts/processes.py",
        "            signal_group(group, signal.SIGKILL)\n",
        "            pass\n",
        "end_groups sends no SIGKILL once the grace has passed"),
    "tier-runs-old-build": Plant(
        "scripts/test/tier.py",
        "        return BUILD_FAILED\n",
        "        pass\n",
        "a tier whose build failed runs its tests on the last good build's programs"),
    "tier-outlives-its-runner": Plant(
        "scripts/test/tier.py",
        "    if not processes.end_with_parent():\n",
        "    if False:\n",
        "a tier whose runner was killed outright runs on"),
    "tier-kills-at-once": Plant(
        "scripts/test/tier.py",
        "        while self.others() and not deadline.passed():\n",
        "        while not processes.has_ended(process) and not deadline.passed():\n",
        "a stopped tier kills its group once ctest has ended, its tests' cleanup cut short"),
    "stale-coverage-shown": Plant(
        "scripts/test/coverage.py",
        "if os.stat(summary).st_mtime_ns > os.stat(os.path.join(root, BUILD_LOG)).st_mtime_ns:",
        "if True:",
        "the coverage line shows a report older than the native tier's build"),
    "output-not-watched": Plant(
        "scripts/test/runner.py",
        "if self.signals.wait(LOOK_EVERY, [self.output.fd]):",
        "if self.signals.wait(LOOK_EVERY):",
        "the runner learns that its reader has gone only at its next write"),
    "slot-not-held": Plant(
        "scripts/test/compile_slot.py",
        "        os.set_inheritable(take_slot(), True)\n",
        "        take_slot()\n",
        "the launcher's slot is freed as the compiler starts, which then runs unbounded"),
    "suspends-only-itself": Plant(
        "scripts/test/runner.py",
        "            processes.suspend_with([tier.process.pid for tier in self.tiers.values()\n"
        "                                    if tier.active()])\n",
        "            os.kill(os.getpid(), signal.SIGSTOP)\n",
        "Ctrl-Z stops the runner alone, its tiers running on"),
}


def main():
    if len(sys.argv) < 5 or sys.argv[3] not in PLANTS:
        print(__doc__.split("Usage: ")[1].strip() + "\nPLANT: one of " + ", ".join(PLANTS),
              file=sys.stderr)
        sys.exit(2)
    source, scratch, name = sys.argv[1:4]
    plant = PLANTS[name]
    shutil.rmtree(scratch, ignore_errors=True)
    for folder in ("scripts", "tests/machinery"):
        shutil.copytree(os.path.join(source, folder), os.path.join(scratch, folder),
                        ignore=shutil.ignore_patterns("__pycache__"))
    path = os.path.join(scratch, plant.file)
    with open(path, encoding="utf-8") as planted:
        text = planted.read()
    if text.count(plant.old) != 1:
        print(f"planted.py: the plant {name} no longer applies: {plant.file} holds its text "
              f"{text.count(plant.old)} times, not once")
        sys.exit(3)
    with open(path, "w", encoding="utf-8") as planted:
        planted.write(text.replace(plant.old, plant.new))
    print(f"planted.py: {name}: {plant.fault} ({plant.file})", flush=True)
    command = [argument.replace("@CHECKOUT@", scratch) for argument in sys.argv[4:]]
    os.execvp(command[0], command)


if __name__ == "__main__":
    main()
