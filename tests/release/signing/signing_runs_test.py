"""How a run of release.sh goes, whatever it signs. Without options it ships
the program unsigned and says so. Two runs in one checkout take turns. An
OSSLSIGNCODE that names no program is named; the one it names runs every
step, though another is first on PATH, each with a core limit of 0. A run
stopped by SIGINT, SIGTERM or SIGHUP, while it waits for a time stamp,
while osslsigncode signs or while cmake configures, ends within a couple of
seconds with the signal's status, says so, and leaves the previous
build/release/ as it was and nothing of its own; what a run killed by
SIGKILL left, the next one removes. The release names the commit it was
built from and the version in VERSION, and refuses a commit tagged with
another version.

Usage: signing_runs_test.py SOURCE WORK TESTED_EXE [--only SIGNAL [--plant PLANT]]
  --only SIGNAL  only the stops by SIGNAL (INT, TERM, HUP, KILL)
  --plant PLANT  with the fault PLANT planted (plants.py): the twin that
                 must see the stops' checks fail
"""
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import time

import signing
from signing import RUN, Checks, processes, read

source, _, tested = sys.argv[1:4]
options = sys.argv[4:]
only = options[options.index("--only") + 1] if "--only" in options else None
plant = options[options.index("--plant") + 1] if "--plant" in options else None
checks = Checks(plant)
check, claim = checks.check, checks.claim
pki = signing.make_pki()
copy = signing.own_copy(source, plant)
release = os.path.join(copy, "build", "release")
here = os.path.join(RUN, "scratch")
os.mkdir(here)
servers = signing.Servers(pki)
silent = servers.start("silent")
ours = servers.start("tsa")
good = ["--pkcs12", os.path.join(pki, "good.p12"), "--password-file", os.path.join(pki, "password")]
secret_dir = os.environ["QUOLBE_SECRET_DIR"]
version = read(os.path.join(source, "VERSION")).strip()


def scratch(name):
    return os.path.join(here, name)


def release_line(commit_source):
    return f"release: {release}, version {version} (source: {commit_source})"


if not only:
    # Without options: the program as the tests drive it, its sum and the
    # toolchain record, and no signature.
    log = scratch("unsigned.log")
    status = signing.run_release(copy, log)
    signing.show(log)
    check("without options release.sh ends with 0", status == 0)
    check("it says the program is unsigned", signing.has_line(log, "unsigned: "))
    check("it ships the unsigned program",
          read(os.path.join(release, "QuolbeChannel.exe"), "rb") == read(tested, "rb"))
    check("with its sum and the toolchain record",
          all(os.path.getsize(os.path.join(release, name)) > 0
              for name in ("QuolbeChannel.exe.sha256", "toolchain.txt")))
    check("and no signature", not os.path.exists(os.path.join(release, "QuolbeChannel.exe.pem")))
    check("the unsigned program carries no certificate table",
          signing.osslsigncode("extract-signature", "-in", os.path.join(release, "QuolbeChannel.exe"),
                               "-out", scratch("none.p7")).returncode != 0)
    check("its toolchain record says that no osslsigncode touched it",
          signing.has_exact_line(os.path.join(release, "toolchain.txt"),
                                 "osslsigncode: not used (the program is unsigned)"))
    check(f"it says the version it builds, {version}, from VERSION",
          signing.has_exact_line(log, f"release: building the program, version {version}, in "
                                      "build/release-tree"))
    check("and names it in its last line", signing.lines(log)[-1:] == [release_line("not a git checkout")])

    # Two runs at once: the second waits for the first, which holds the lock
    # here, and says so; neither nests its release in the other's.
    holder = subprocess.Popen(["flock", os.path.join(copy, "build", "release.lock"), "sleep", "3"])
    time.sleep(0.5)
    with open(scratch("second.log"), "wb") as out:
        second = subprocess.Popen(["bash", os.path.join(copy, "scripts", "release.sh")],
                                  stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
    status = signing.run_release(copy, scratch("third.log"))
    second_status = second.wait()
    holder.wait()
    check("a run while another holds the lock says it waits",
          signing.has_line(scratch("second.log"), "release: another run in this checkout holds "
                                                  "build/release.lock: waiting for it to end"))
    check("runs that overlap both end with 0", status == 0 and second_status == 0)
    check("and leave one release, not one inside the other",
          os.path.isfile(os.path.join(release, "QuolbeChannel.exe"))
          and not os.path.exists(os.path.join(release, "release")))

# An earlier signed release, which every run below starts from.
if signing.run_release(copy, scratch("earlier.log"), *good) != 0:
    signing.show(scratch("earlier.log"))
    sys.exit(1)
earlier = scratch("earlier")
shutil.copytree(release, earlier)

# The osslsigncode that OSSLSIGNCODE names runs every step, the time stamp's
# too, though another is first on PATH: named/osslsigncode records each
# step and its core limit, then runs the real one (after 30 s when signing,
# once slow-signing is there), and on-path/osslsigncode must not run. The
# run is started with cores allowed. A cmake first on PATH takes 30 s to
# configure once slow-configure is there.
real = shutil.which(signing.OSSLSIGNCODE)
for folder in ("named", "on-path", "slow-tools"):
    os.mkdir(scratch(folder))
wrappers = {
    "named/osslsigncode": ["#!/bin/bash", f'echo "$1 core limit $(ulimit -c)" >>"{scratch("named.calls")}"',
                           f'[ "$1" != sign ] || [ ! -e "{scratch("slow-signing")}" ] || sleep 30',
                           f'exec "{real}" "$@"'],
    "on-path/osslsigncode": ["#!/bin/sh", f'echo "$1" >>"{scratch("on-path.calls")}"', "exit 1"],
    "slow-tools/cmake": ["#!/bin/bash",
                         f'[ "$1" != --preset ] || [ ! -e "{scratch("slow-configure")}" ] || sleep 30',
                         f'exec "{shutil.which("cmake")}" "$@"'],
}
for name, text in wrappers.items():
    with open(scratch(name), "w", encoding="utf-8") as file:
        file.write("\n".join(text) + "\n")
    os.chmod(scratch(name), 0o755)
named = scratch("named/osslsigncode")



def allow_cores():
    _, hard = resource.getrlimit(resource.RLIMIT_CORE)
    resource.setrlimit(resource.RLIMIT_CORE, (hard, hard))


if not only:
    # OSSLSIGNCODE that names no program.
    log = scratch("case.log")
    status = signing.run_release(copy, log, *good, env={"OSSLSIGNCODE": scratch("no-such-osslsigncode")})
    signing.show(log)
    check("OSSLSIGNCODE naming no program ends with 1 and says so", status == 1 and signing.has_exact_line(
        log, f"release: there is no program {scratch('no-such-osslsigncode')}, which OSSLSIGNCODE names, to "
             "sign with: install Debian's osslsigncode, or name another in OSSLSIGNCODE (Debian 12's 2.5: "
             "bash scripts/fetch-osslsigncode-2.5.sh places it in build/tools/)"))

    log = scratch("named.log")
    status = signing.run_release(
        copy, log, *good, "--timestamp", ours, "--tsa-root", os.path.join(pki, "tsa-root.pem"),
        env={"PATH": f"{scratch('on-path')}:{os.environ['PATH']}", "OSSLSIGNCODE": named},
        preexec_fn=allow_cores)
    signing.show(log)
    calls = signing.lines(scratch("named.calls"))
    print("\n".join(calls))
    check("with OSSLSIGNCODE naming another osslsigncode than PATH's, it signs and stamps", status == 0)
    check("the osslsigncode on PATH never ran", not os.path.exists(scratch("on-path.calls")))
    check("the one named ran every step, the time stamp's too",
          sorted(set(each.split(" ")[0] for each in calls)) ==
          ["--version", "add", "attach-signature", "extract-signature", "sign", "verify"])
    check("each with a core limit of 0, though the caller allows cores",
          calls and all(each.endswith(" core limit 0") for each in calls))
    check("the toolchain record names it", signing.has_exact_line(
        os.path.join(release, "toolchain.txt"),
        f"osslsigncode binary: {named}, of no installed package (sha256 {signing.sha256_of(named)})"))


def run_processes(case):
    """The processes of one stop's run, wherever they are: their
    environment names this test's run and the case."""
    return processes.processes_with_environment("QUOLBE_STOP_CASE", f"{RUN}:{case}")


# A run stopped by a signal while it waits for a time stamp server that
# never answers, for as long as it would by default, while osslsigncode
# signs, or while cmake configures, ends at once with the signal's status,
# says so whatever the step's output is redirected to, removes its work
# folder and the copy of the password from the pipe, leaves the previous
# release as it was and no process running; the run after one killed by
# SIGKILL removes what it left and says so. Each run is a job of its own,
# as a shell runs a command, so that the signal reaches it as from a
# terminal (its group), or the signal goes to the script alone.
# signal | to | while | status | what the run says
stops = [
    ("INT", "group", "stamping", 130, "release: stopped by SIGINT"),
    ("TERM", "group", "stamping", 143, "release: stopped by SIGTERM"),
    ("HUP", "group", "stamping", 129, "release: stopped by SIGHUP"),
    ("KILL", "group", "stamping", 137, ""),
    ("INT", "group", "signing", 130, "release: stopped by SIGINT"),
    ("TERM", "script", "signing", 143, "release: stopped by SIGTERM"),
    ("HUP", "script", "signing", 129, "release: stopped by SIGHUP"),
    ("TERM", "script", "configuring", 143, "release: stopped by SIGTERM"),
]
waits = {"stamping": f"release: asking {re.escape(silent)}", "signing": "release: signing the program",
         "configuring": "release: building the program"}
for number, (name, to, step, expected_status, said) in enumerate(stops):
    if only and name != only:
        continue
    run_name = f"SIG{name} to the {to} while {step}"
    shutil.rmtree(release)
    shutil.copytree(earlier, release)
    environment = dict(os.environ, QUOLBE_STOP_CASE=f"{RUN}:{number}")
    if step == "signing":
        environment["OSSLSIGNCODE"] = named
        open(scratch("slow-signing"), "w").close()
    if step == "configuring":
        environment["PATH"] = f"{scratch('slow-tools')}:{environment['PATH']}"
        open(scratch("slow-configure"), "w").close()
    # A log of each run's own: the wait below must not read an earlier one's.
    log = scratch(f"stopped-{name}-{step}.log")
    feeder = subprocess.Popen(["cat", os.path.join(pki, "password")], stdout=subprocess.PIPE)
    with open(log, "wb") as out:
        job = subprocess.Popen(["bash", os.path.join(copy, "scripts", "release.sh"), "--pkcs12",
                                os.path.join(pki, "good.p12"), "--password-file",
                                f"/dev/fd/{feeder.stdout.fileno()}", "--timestamp", silent],
                               stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                               env=environment, pass_fds=(feeder.stdout.fileno(),),
                               start_new_session=True)
    feeder.stdout.close()
    deadline = processes.Deadline(60)
    while not signing.has_line(log, waits[step]) and job.poll() is None and not deadline.passed():
        time.sleep(0.05)
    # The step has started: its processes are there.
    time.sleep(0.3)
    copies = " ".join(os.listdir(secret_dir))
    stopped_at = time.monotonic()
    number_of = getattr(signal, f"SIG{name}")
    if to == "group":
        os.killpg(job.pid, number_of)
    else:
        os.kill(job.pid, number_of)
    status = job.wait()
    took = time.monotonic() - stopped_at
    feeder.wait()
    for flag in ("slow-signing", "slow-configure"):
        if os.path.exists(scratch(flag)):
            os.remove(scratch(flag))
    deadline = processes.Deadline(3)
    while run_processes(str(number)) and not deadline.passed():
        time.sleep(0.05)
    left = run_processes(str(number))
    status = 128 - status if status < 0 else status
    signing.show(log)
    print(f"-- {run_name}: status {status} after {took:.1f} s; the copy of the password was: {copies}")
    claim(f"{run_name}: status {expected_status}, within 3 s", status == expected_status and took <= 3)
    if said:
        claim(f"{run_name}: it says so", signing.has_exact_line(log, said))
        claim(f"{run_name}: and that build/release/ is left as it was",
              signing.has_line(log, "release: build/release/ is left as it was: the earlier release"))
    check(f"{run_name}: it was {step}, with a copy of the password", copies)
    if step == "stamping":
        check(f"{run_name}: waiting 30 s at most by default",
              signing.has_exact_line(log, f"release: asking {silent} for a time stamp (for at most 30 s)"))
    claim(f"{run_name}: no process of it is left"
          + (": " + "; ".join(processes.describe(pid) for pid, _ in left) if left else ""), not left)
    claim(f"{run_name}: the previous release is left as it was", signing.same_tree(earlier, release))
    work_left = [name for name in os.listdir(os.path.join(copy, "build")) if name.startswith("release-work.")]
    if name == "KILL":
        check("SIGKILL: its work folder and the copy are left", work_left and os.listdir(secret_dir))
        log = scratch("after.log")
        status = signing.run_release(copy, log)
        signing.show(log)
        check("the next run ends with 0", status == 0)
        check("it removes the work folder that the killed run left", signing.has_line(
            log, r"release: removed build/release-work\.[A-Za-z0-9]+, which a run that was killed left$"))
        check("and the copy of the password", signing.has_exact_line(
            log, f"release: removed {secret_dir}/{copies}, the copy of a secret that a run that was killed left"))
        work_left = [name for name in os.listdir(os.path.join(copy, "build"))
                     if name.startswith("release-work.")]
    claim(f"{run_name}: no work folder is left", not work_left)
    claim(f"{run_name}: no copy of the password is left", not os.listdir(secret_dir))
    # What a run that failed these checks left, this test removes.
    processes.end_processes(run_processes(str(number)), 1)
    for name_left in work_left:
        shutil.rmtree(os.path.join(copy, "build", name_left), ignore_errors=True)
    for name_left in os.listdir(secret_dir):
        shutil.rmtree(os.path.join(secret_dir, name_left), ignore_errors=True)

if only:
    checks.finish()

# The release names the commit it was built from: the copy as a git checkout
# of its own, committed, then changed; a commit tagged with another version
# than VERSION's is refused.
git = ["git", "-C", copy, "-c", "user.name=test", "-c", "user.email=test@localhost"]
subprocess.run(git + ["init", "-q"], check=True)
subprocess.run(git + ["add", "-A"], check=True)
subprocess.run(git + ["commit", "-qm", "the tree as copied"], check=True)
commit = subprocess.run(git + ["rev-parse", "HEAD"], capture_output=True, text=True).stdout.strip()
log = scratch("commit.log")
status = signing.run_release(copy, log)
signing.show(log)
check("a release of a git checkout ends with 0", status == 0)
check("its last line names the commit", signing.lines(log)[-1:] == [release_line(f"commit {commit}")])
check("and its toolchain record", signing.has_exact_line(os.path.join(release, "toolchain.txt"),
                                                         f"source: commit {commit}"))
subprocess.run(git + ["tag", "v9.9.9"], check=True)
log = scratch("tagged.log")
status = signing.run_release(copy, log)
signing.show(log)
check("a commit tagged with another version than VERSION's is refused",
      status == 1 and signing.has_line(log, re.escape(f"release: HEAD is tagged v9.9.9, but VERSION says "
                                                      f"{version}: the release would name another version")))
subprocess.run(git + ["tag", f"v{version}"], check=True)
status = signing.run_release(copy, log)
check(f"one tagged v{version} as well is released", status == 0)
subprocess.run(git + ["tag", "-d", "v9.9.9", f"v{version}"], check=True, stdout=subprocess.DEVNULL)
with open(os.path.join(copy, "app", "win_main.cpp"), "a", encoding="utf-8") as file:
    file.write("// a change not committed\n")
log = scratch("changed.log")
signing.run_release(copy, log, "--pkcs12", os.path.join(pki, "missing.p12"), "--password-file",
                    os.path.join(pki, "password"))
signing.show(log)
check("a run that fails names the release it leaves in place", signing.has_exact_line(
    log, f"release: build/release/ is left as it was: the earlier release (source: commit {commit})"))
status = signing.run_release(copy, log)
signing.show(log)
check("a release of changes not committed warns that it is not the commit's program", signing.has_line(
    log, "release: warning: the checkout has changes not committed: the release is not the program of "
         f"commit {commit[:7]}"))
check("and names them", signing.has_exact_line(os.path.join(release, "toolchain.txt"),
                                               f"source: commit {commit}, with changes not committed"))
checks.finish()
