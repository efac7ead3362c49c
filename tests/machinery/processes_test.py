#!/usr/bin/env python3
"""scripts/processes.py, on real processes: a job stopped or timed out ends
whole, a process that ignores SIGTERM included; a signal wakes a wait at
once; a leader is not reaped before its group has gone, nor when its
status is read; a script ends by the signal that came; Ctrl-Z stops and
continues a job's group; a child ends with a parent that was killed
outright; a process that left its group is found by its environment.

Usage: processes_test.py SOURCE_DIR
"""
import os
import signal
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(sys.argv.pop(1) if __name__ == "__main__" else "", "scripts"))
import processes  # noqa: E402  (the path above)

TAG = f"processes_test-{os.getpid()}"
ENVIRONMENT = dict(os.environ, PROCESSES_TEST=TAG)
# A shell that ignores SIGTERM, with a child that does too: only SIGKILL
# ends the group.
STUBBORN = "trap '' TERM; sleep 60 & wait; sleep 60"
# Seconds after which whatever a case left running is killed: a fault that
# leaves a job running (no SIGKILL after the grace) then fails its case,
# rather than hanging it until ctest's TIMEOUT.
BACKSTOP = 10
# The signals that the cases send to this process to stand for a stop: a
# real stop of the test (Ctrl-C to its ctest, SIGTERM, its ctest killed
# outright) keeps its own way, and ends what the cases started.
STAND_INS = (signal.SIGUSR1, signal.SIGUSR2)


def signal_soon(number, seconds=0.3):
    threading.Timer(seconds, os.kill, (os.getpid(), number)).start()


def state(pid):
    """The process's state letter, or "gone" once it has been reaped."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0]
    except FileNotFoundError:
        return "gone"


class ProcessesTest(unittest.TestCase):
    def setUp(self):
        self.signals = processes.Signals(stop=STAND_INS)
        self.case_ended = threading.Event()
        threading.Thread(target=self.backstop, daemon=True).start()

    def backstop(self):
        """Kills what the case left running once BACKSTOP seconds have
        passed, or at once when the test is stopped."""
        deadline = processes.Deadline(BACKSTOP)
        while not (self.case_ended.is_set() or deadline.passed() or StopOfThisTest.number):
            self.case_ended.wait(0.05)
        if not self.case_ended.is_set():
            for pid, _ in self.left():
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass

    def tearDown(self):
        self.case_ended.set()
        processes.end_processes(processes.processes_with_environment("PROCESSES_TEST", TAG), 1)
        signal.set_wakeup_fd(-1)
        for number in STAND_INS:
            signal.signal(number, signal.SIG_DFL)

    def left(self):
        return processes.processes_with_environment("PROCESSES_TEST", TAG)

    def test_a_stop_ends_a_stubborn_job_within_its_grace(self):
        signal_soon(signal.SIGUSR1)
        started = time.monotonic()
        with self.assertRaises(processes.Stopped) as stop:
            processes.run(["bash", "-c", STUBBORN], self.signals, grace=1, env=ENVIRONMENT)
        seconds = time.monotonic() - started
        self.assertEqual(stop.exception.number, signal.SIGUSR1)
        # Grace and the signal's delay, with room for a loaded machine; a
        # stop that waited for the job to end by itself would take 60 s.
        self.assertLess(seconds, 0.3 + 1 + 5, "the stop waited past its grace")
        self.assertEqual(self.left(), [], "the job's processes outlived its stop")

    def test_a_timeout_ends_the_whole_job(self):
        started = time.monotonic()
        with self.assertRaises(subprocess.TimeoutExpired):
            processes.run(["bash", "-c", "sleep 60 & sleep 60 & wait"], self.signals, timeout=0.5,
                          grace=1, env=ENVIRONMENT)
        self.assertLess(time.monotonic() - started, 0.5 + 1 + 5)
        self.assertEqual(self.left(), [])

    def test_what_a_finished_leader_leaves_in_its_group_is_ended(self):
        status = processes.run(["bash", "-c", "sleep 60 & exit 3"], self.signals, grace=1,
                               env=ENVIRONMENT)
        self.assertEqual(status, 3)
        self.assertEqual(self.left(), [])

    def test_a_signal_wakes_a_wait_at_once(self):
        signal_soon(signal.SIGUSR1, 0.2)
        started = time.monotonic()
        self.assertFalse(self.signals.sleep(30))
        self.assertLess(time.monotonic() - started, 5, "the signal did not end the sleep of 30 s")
        self.assertEqual(self.signals.first, signal.SIGUSR1)
        os.kill(os.getpid(), signal.SIGUSR2)
        self.signals.wait(0.1)
        self.assertEqual(self.signals.first, signal.SIGUSR1, "a later signal replaced the first")

    def test_end_groups_kills_only_what_ignores_sigterm_and_says_so(self):
        stubborn = processes.start(["bash", "-c", STUBBORN], env=ENVIRONMENT)
        willing = processes.start(["sleep", "60"], env=ENVIRONMENT)
        time.sleep(0.3)
        killed = processes.end_groups([stubborn.pid, willing.pid], 0.5)
        self.assertEqual(list(killed), [stubborn.pid])
        self.assertTrue(any("sleep 60" in line for line in killed[stubborn.pid]), killed)
        # SIGKILL is sent, not waited for: the killed take a moment to go.
        deadline = processes.Deadline(2)
        while processes.group_members(stubborn.pid) and not deadline.passed():
            time.sleep(0.02)
        self.assertEqual(processes.group_members(stubborn.pid), [])
        self.assertEqual(processes.group_members(willing.pid), [])
        stubborn.wait()
        willing.wait()

    def test_an_ended_leader_keeps_its_id_until_it_is_reaped(self):
        leader = processes.start(["bash", "-c", "sleep 60 & exit 0"], env=ENVIRONMENT)
        deadline = processes.Deadline(5)
        while not processes.has_ended(leader) and not deadline.passed():
            time.sleep(0.02)
        self.assertTrue(processes.has_ended(leader))
        self.assertEqual(state(leader.pid), "Z", "has_ended reaped the leader")
        self.assertEqual(len(processes.group_members(leader.pid)), 1, "the sleep is its group's")
        processes.end_groups([leader.pid], 1)
        self.assertEqual(leader.wait(), 0)

    def test_an_ended_leaders_status_is_read_without_reaping_it(self):
        # leader's command | its status, as Popen gives it
        cases = (
            ("exit 3", 3),
            ("exit 0", 0),
            ("kill -TERM $$", -signal.SIGTERM),
        )
        for command, expected in cases:
            with self.subTest(command=command):
                leader = processes.start(["bash", "-c", command], env=ENVIRONMENT)
                self.assertTrue(processes.wait_for(leader, self.signals, timeout=5))
                self.assertEqual(processes.exit_status(leader), expected)
                self.assertEqual(state(leader.pid), "Z", "exit_status reaped the leader")
                self.assertEqual(leader.wait(), expected)
                self.assertEqual(processes.exit_status(leader), expected)
        running = processes.start(["sleep", "60"], env=ENVIRONMENT)
        self.assertIsNone(processes.exit_status(running))
        processes.end_groups([running.pid], 1)
        running.wait()

    def test_a_script_ends_by_the_signal_that_came(self):
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGPIPE):
            with self.subTest(signal=processes.signal_name(number)):
                script = ("import sys; sys.path.insert(0, sys.argv[1]); import processes, signal; "
                          f"processes.end_by_signal({int(number)})")
                status = subprocess.run([sys.executable, "-c", script, os.path.dirname(
                    processes.__file__)]).returncode
                self.assertEqual(status, -number)

    def test_suspend_with_stops_and_continues_every_group(self):
        group = processes.start(["sleep", "60"], env=ENVIRONMENT)
        # The suspending script is a child, so that this test is not stopped.
        script = ("import sys; sys.path.insert(0, sys.argv[1]); import processes; "
                  "processes.suspend_with([int(sys.argv[2])])")
        suspender = subprocess.Popen([sys.executable, "-c", script,
                                      os.path.dirname(processes.__file__), str(group.pid)])
        deadline = processes.Deadline(5)
        while not (state(suspender.pid) == "T" and state(group.pid) == "T") and not deadline.passed():
            time.sleep(0.02)
        self.assertEqual((state(suspender.pid), state(group.pid)), ("T", "T"))
        os.kill(suspender.pid, signal.SIGCONT)
        self.assertEqual(suspender.wait(5), 0)
        self.assertIn(state(group.pid), "SR", "the group was not continued")
        processes.end_groups([group.pid], 1)
        group.wait()

    def test_a_child_ends_with_a_parent_killed_outright(self):
        child_code = ("import sys, time; sys.path.insert(0, sys.argv[1]); import processes; "
                      "assert processes.end_with_parent(); print('ready', flush=True); time.sleep(60)")
        parent_code = ("import subprocess, sys; subprocess.Popen([sys.executable, '-c', sys.argv[1], "
                       "sys.argv[2]]); import time; time.sleep(60)")
        parent = subprocess.Popen([sys.executable, "-c", parent_code, child_code,
                                   os.path.dirname(processes.__file__)], env=ENVIRONMENT,
                                  stdout=subprocess.PIPE, text=True)
        self.assertEqual(parent.stdout.readline(), "ready\n")
        parent.kill()
        parent.wait()
        parent.stdout.close()
        deadline = processes.Deadline(5)
        while self.left() and not deadline.passed():
            time.sleep(0.05)
        self.assertEqual(self.left(), [], "the child outlived its parent")

    def test_wait_for_end_sees_a_process_that_is_not_a_child_end(self):
        # The sleep is the shell's child, not this test's: a pidfd wakes the
        # wait when it ends, and a signal cuts the wait short.
        shell = subprocess.Popen(["bash", "-c", "sleep 0.5 & echo $!; wait"], env=ENVIRONMENT,
                                 stdout=subprocess.PIPE, text=True)
        pid = int(shell.stdout.readline())
        started = processes.start_time(pid)
        begun = time.monotonic()
        self.assertTrue(processes.wait_for_end(pid, started, self.signals, timeout=10))
        self.assertLess(time.monotonic() - begun, 5)
        self.assertTrue(processes.wait_for_end(pid, started, self.signals, timeout=0),
                        "a process that has ended is not waited for")
        self.assertTrue(processes.wait_for_end(pid, started + 1, self.signals, timeout=0),
                        "a later start time names another process, which has ended")
        shell.wait()
        shell.stdout.close()
        sleeper = subprocess.Popen(["sleep", "60"], env=ENVIRONMENT)
        self.assertFalse(processes.wait_for_end(sleeper.pid, processes.start_time(sleeper.pid),
                                                self.signals, timeout=0.2))
        signal_soon(signal.SIGUSR1, 0.2)
        begun = time.monotonic()
        self.assertFalse(processes.wait_for_end(sleeper.pid, processes.start_time(sleeper.pid),
                                                self.signals))
        self.assertLess(time.monotonic() - begun, 5, "the signal did not end the wait")
        sleeper.kill()
        sleeper.wait()

    def test_a_process_that_left_its_group_is_found_by_its_environment(self):
        escapee = subprocess.Popen(["setsid", "sleep", "60"], env=ENVIRONMENT)
        time.sleep(0.3)
        found = [pid for pid, _ in self.left()]
        self.assertEqual(found, [escapee.pid])
        killed = processes.end_processes(self.left(), 1)
        self.assertEqual(killed, [])
        escapee.wait()


class StopOfThisTest:
    """A stop of the test itself (Ctrl-C to its ctest, SIGTERM, its ctest
    killed outright): the handler only notes the signal; unittest then
    runs no further case (Result), the case under way ends what it started
    in its tearDown, and the test ends by that signal."""

    number = None

    def __init__(self):
        for number in processes.STOP_SIGNALS:
            signal.signal(number, self.note)
        processes.end_with_parent()

    @classmethod
    def note(cls, number, _frame):
        cls.number = cls.number or number


class Result(unittest.TextTestResult):
    """Stops the run once a stop of the test has come."""

    @property
    def shouldStop(self):
        return StopOfThisTest.number is not None

    @shouldStop.setter
    def shouldStop(self, _value):
        pass


if __name__ == "__main__":
    StopOfThisTest()
    program = unittest.main(testRunner=unittest.TextTestRunner(resultclass=Result, verbosity=2),
                            exit=False)
    if StopOfThisTest.number is not None:
        processes.end_by_signal(StopOfThisTest.number)
    sys.exit(0 if program.result.wasSuccessful() else 1)
