#!/usr/bin/python3
"""tests/wine/wine_prefix.py touches only what its own start made: a prefix
of anyone else's, such as a user's ~/.wine, and a folder beside it named as
the script's session or kept logs would be, are left as they are by end,
and start refuses to take them; a prefix that start made (it bears start's
mark) end removes, and with it every process still running whose
environment names it, whatever its group, saying what it ended; a process
of a user's prefix it leaves running. Nothing here runs Wine: a process of
the prefix is stood in for by a sleep in a session of its own, with the
prefix in its environment, as a Wine process left by a killed test is.

Usage: prefix_ownership_test.py SOURCE_DIR SCRATCH
"""
import os
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import processes  # noqa: E402  (the path above)


def user_folder(folder):
    """A folder of a user's own, with what such a folder holds."""
    os.makedirs(folder)
    with open(f"{folder}/system.reg", "w") as file:
        file.write("the user's\n")


def started_prefix(folder):
    """A prefix as start left it when its run was stopped: the mark, and
    Wine's files."""
    os.makedirs(folder)
    with open(f"{folder}/.wine_prefix.sh", "w") as file:
        file.write("made by wine_prefix.py start\n")
    open(f"{folder}/system.reg", "w").close()


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: prefix_ownership_test.py SOURCE_DIR SCRATCH")
    script = f"{sys.argv[1]}/tests/wine/wine_prefix.py"
    scratch = sys.argv[2]
    prefix = f"{scratch}/home/.wine"
    # what | the folder made first | made by | the command | its status |
    # the folder after | the prefix's process after
    cases = [
        ("end leaves a user's prefix", prefix, user_folder, "end", 0, "kept", "running"),
        ("start refuses a user's prefix", prefix, user_folder, "start", 1, "kept", "running"),
        ("start refuses a user's folder named as the session", f"{prefix}-session", user_folder,
         "start", 1, "kept", "running"),
        ("start refuses a user's folder named as the kept logs", f"{prefix}-logs", user_folder,
         "start", 1, "kept", "running"),
        ("end leaves a user's folder named as the session", f"{prefix}-session", user_folder,
         "end", 0, "kept", "running"),
        ("end removes a prefix that start made", prefix, started_prefix, "end", 0, "removed",
         "ended"),
    ]
    failed = False

    def check(what, good):
        nonlocal failed
        print(f"{'ok' if good else 'FAILED'}: {what}")
        failed |= not good

    for what, folder, maker, action, expected, after, process_after in cases:
        shutil.rmtree(scratch, ignore_errors=True)
        os.makedirs(f"{scratch}/home")
        maker(folder)
        # In a session of its own, as a Wine process that left the test's
        # group; killed with the test, should the test be stopped first.
        left = subprocess.Popen(["setsid", "sleep", "60"], env=dict(os.environ, WINEPREFIX=prefix),
                                preexec_fn=lambda: processes.end_with_parent(signal.SIGKILL))
        arguments = [action, prefix] + ([] if action == "end" else [f"{scratch}/no-keeper.exe"])
        done = subprocess.run(["/usr/bin/python3", script, *arguments], capture_output=True,
                              text=True, env=dict(os.environ, WINEARCH="win32", WINEDEBUG="-all",
                                                  WINEPREFIX=prefix))
        output = done.stdout + done.stderr
        print(f"-- {what}: status {done.returncode}: {output.strip()}")
        check(f"{what}: status {expected}", done.returncode == expected)
        if after == "kept":
            try:
                with open(f"{folder}/system.reg") as file:
                    kept = file.read() == "the user's\n"
            except OSError:
                kept = False
            check(f"{what}: the folder and its file are there", kept)
        else:
            check(f"{what}: the folder is gone", not os.path.exists(folder))
        if action == "start":
            check(f"{what}: it says why", "was not made by wine_prefix.py start" in output)
        time.sleep(0.1)  # a SIGTERM that the end sent has been acted on by now
        still = left.poll() is None
        if process_after == "running":
            check(f"{what}: a process of the prefix runs on", still)
        else:
            check(f"{what}: the prefix's process has ended", not still)
            check(f"{what}: the end says what it ended",
                  f"ended 1 process left running in {prefix}: {left.pid} sleep 60" in output)
        left.kill()
        left.wait()
    shutil.rmtree(scratch, ignore_errors=True)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
