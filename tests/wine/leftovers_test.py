#!/usr/bin/python3
"""What a Wine test leaves when it fails, hits its TIMEOUT or loses its
prefix's server: small ctest projects of their own, each with a prefix and
a display of its own (tests/wine/wine_prefix.py, in_prefix.py), run side by
side as two checkouts' runs would be:

  timeout  a Wine command that fails (cmd /c exit 3) fails its test through
      the real in_prefix.py, and its failure is kept in the prefix's logs;
      the same command through a copy of in_prefix.py that swallows the
      status (exit 0 whatever came) passes, which the check above would
      catch; a test that holds the utility open (the e2e program's held
      case) ends at its short TIMEOUT, is kept as unfinished, and nothing
      of the run is left once ctest has ended.
  server   the prefix's Wine server is killed while the held case has the
      utility open, so that every other process of the prefix hangs on it
      for good, in no group of the run's; the test is then killed as ctest
      kills one at its TIMEOUT, unless it has ended by itself, its program
      having lost the server. The prefix's end ends what hangs and says
      what it ended; nothing of the run is left.

Usage: leftovers_test.py SOURCE_DIR SCRATCH KEEPER E2E UTILITY
"""
import glob
import os
import re
import shutil
import signal
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
sys.path.insert(0, HERE)
import planted_fault  # noqa: E402  (the paths above)
import processes  # noqa: E402
import wine_server_folder  # noqa: E402
from wine_project import LEFT_GRACE, RUN_LIMIT, Project, kill_tree, read, run_cases, until  # noqa: E402

HELD_CASE = "EndToEnd.DISABLED_HoldsTheUtilityOpenUntilEnded"
TIMEOUT = 20     # seconds: the held test's in the timeout case


def check_left_nothing(report, case, project, server_folder):
    left = project.left_after_run()
    report.check(case, not left, f"nothing of the run left {LEFT_GRACE} s after its ctest" +
                 ("" if not left else ": " + "; ".join(left)))
    folders = [path for path in (project.prefix, f"{project.prefix}-session", server_folder)
               if path and os.path.exists(path)]
    report.check(case, not folders, "no prefix, session or Wine server folder left" +
                 ("" if not folders else ": " + " ".join(folders)))
    project.end_what_is_left()


def server_folder_of(project):
    return wine_server_folder.wine_server_folder(project.prefix)


def timeout_case(report, source, scratch, keeper, e2e, utility):
    case = "timeout"
    planted = f"{scratch}/planted"
    planted_fault.copy_python(source, planted)
    in_prefix = f"{planted}/tests/wine/in_prefix.py"
    text = read(in_prefix)
    assert text.count("    sys.exit(status)\n") == 1, "in_prefix.py's exit is not where it was"
    with open(in_prefix, "w") as file:
        file.write(text.replace("    sys.exit(status)\n", "    sys.exit(0)\n"))
    project = Project(case, scratch, keeper, utility)
    python = "/usr/bin/python3"
    failing = ["wine", "cmd", "/c", "exit", "3"]
    project.write([
        ("failing", [python, f"{HERE}/in_prefix.py", *failing], 120),
        ("failing_swallowed", [python, in_prefix, *failing], 120),
        ("held", [python, f"{HERE}/in_prefix.py", "wine", e2e, "--gtest_also_run_disabled_tests",
                  f"--gtest_filter={HELD_CASE}"], TIMEOUT),
    ])
    project.start()
    server_folder = None
    utility_seen = False
    while project.run.poll() is None:
        server_folder = server_folder or server_folder_of(project)
        utility_seen = utility_seen or project.utility_up()
        time.sleep(0.2)
    project.wait()
    report.check(case, project.result("failing") == "***Failed",
                 f"a failing Wine command fails its test through in_prefix.py: "
                 f"{project.result('failing')}")
    report.check(case, project.result("failing_swallowed") == "Passed",
                 "the same command passes through a copy of in_prefix.py that swallows its status, "
                 f"as the check above would see: {project.result('failing_swallowed')}")
    report.check(case, "in_prefix.py: the command failed with exit code 3" in
                 project.output_of("failing"), "in_prefix.py says that the command failed")
    held = re.search(r"Test +#\d+: held \.+\*\*\*Timeout +([0-9.]+) sec", project.log())
    report.check(case, held is not None and float(held.group(1)) < TIMEOUT + 10,
                 f"the held test ended by its TIMEOUT of {TIMEOUT} s: "
                 f"{held.group(0) if held else project.result('held')} (its utility "
                 f"{'was' if utility_seen else 'was not yet'} open)")
    logs = f"{project.prefix}-logs"
    report.check(case, os.path.isfile(f"{logs}/.wine_prefix.sh") and
                 "exit code 3: wine cmd /c exit 3" in read(f"{logs}/failed"),
                 f"the failure is kept in the prefix's logs: {read(f'{logs}/failed')!r}")
    marks = [read(f"{logs}/unfinished/{name}") for name in
             (os.listdir(f"{logs}/unfinished") if os.path.isdir(f"{logs}/unfinished") else [])]
    report.check(case, len(marks) == 1 and re.search(r"^command: wine .*e2e_tests\.exe", marks[0],
                                                      re.M) is not None,
                 f"the held test is kept as unfinished: {marks!r}")
    check_left_nothing(report, case, project, server_folder)


def server_case(report, source, scratch, keeper, e2e, utility):
    case = "server"
    project = Project(case, scratch, keeper, utility)
    project.write([
        ("held", ["/usr/bin/python3", f"{HERE}/in_prefix.py", "wine", e2e,
                  "--gtest_also_run_disabled_tests", f"--gtest_filter={HELD_CASE}"], 120),
    ])
    project.start()
    started = time.monotonic()
    if not until(RUN_LIMIT - 30, project.utility_up):
        report.check(case, False, "the held case never opened the utility; ctest said:\n" +
                     project.log())
        processes.end_groups([project.run.pid], 2)
        project.wait()
        project.end_what_is_left()
        return
    server_folder = server_folder_of(project)
    servers = [pid for pid, _ in processes.processes_with_environment("WINEPREFIX", project.prefix)
               if os.path.basename(processes.command_line(pid).split(" ")[0]).startswith("wineserver")]
    report.check(case, len(servers) == 1, f"the prefix's Wine server found: {servers}")
    for pid in servers:
        os.kill(pid, signal.SIGKILL)
    print(f"{case}: the utility open and the server killed {time.monotonic() - started:.1f} s "
          "after ctest started", flush=True)
    # As ctest kills a test at its TIMEOUT: the test's script and what runs
    # under it, outright, unless the test has ended by itself once its
    # program lost the server.
    session = f"{project.prefix}-session"
    for mark in glob.glob(f"{session}/running/*"):
        for line in read(mark).splitlines():
            fields = line.split()
            if fields[0] == "script:" and processes.is_running(int(fields[1]), int(fields[2])):
                print(f"{case}: the held test's script, process {fields[1]}, and what runs under "
                      "it, killed", flush=True)
                kill_tree(int(fields[1]))
    project.wait()
    said = project.output_of("remove")
    report.check(case, re.search(rf"wine_prefix\.py: ended \d+ process(es)? left running in "
                                 rf"{re.escape(project.prefix)}: ", said) is not None,
                 f"the prefix's end says what it ended: {said.strip()!r}")
    check_left_nothing(report, case, project, server_folder)


def main():
    if len(sys.argv) != 6:
        print(__doc__.split("Usage: ")[1], end="", file=sys.stderr)
        sys.exit(2)
    source, scratch, keeper, e2e, utility = sys.argv[1:]
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    report = run_cases([timeout_case, server_case], source, scratch, keeper, e2e, utility)
    if not report.failed:
        shutil.rmtree(scratch, ignore_errors=True)
    sys.exit(1 if report.failed else 0)


if __name__ == "__main__":
    main()
