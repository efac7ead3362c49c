"""What the release claims of itself, each seen by the test as it happens:
  swap        no moment without build/release/ while a release takes the
              place of another: a watcher looks at it all the while, each
              rename of the run held 0.3 s (strace), so that a moment
              between two renames would last long enough to be seen;
  timeout     --timestamp-timeout 2 is honoured to within a second: the
              server that never answers says how long it was kept waiting,
              and the next server is asked as soon as that is over;
  reattach    the detached signature that rebuilds the program is compared
              with what was really rebuilt: an attach that gives other
              bytes fails the run;
  servers     a time-stamp server of a test answers up to its test's end,
              however long the test may run (its budget, QUOLBE_SIGNING_BUDGET).
With --plant PLANT (plants.py), the test is the twin that must see the
claim's checks fail on that fault.

Usage: release_claims_test.py SOURCE WORK CLAIM [--plant PLANT]
"""
import os
import re
import shutil
import subprocess
import sys
import threading
import time
import urllib.request

import plants
import signing
from signing import RUN, Checks, read

source, _, claim_name = sys.argv[1:4]
plant = sys.argv[sys.argv.index("--plant") + 1] if "--plant" in sys.argv else None
checks = Checks(plant)
check, claim = checks.check, checks.claim
if plant in plants.IN_PROCESS:
    plants.plant_in_process(plant)
here = os.path.join(RUN, "scratch")
os.makedirs(here)


def scratch(name):
    return os.path.join(here, name)


def prepare():
    pki = signing.make_pki()
    copy = signing.own_copy(source, plant if plant in plants.PLANTS else None)
    return pki, copy, os.path.join(copy, "build", "release")


def swap():
    pki, copy, release = prepare()
    if signing.run_release(copy, scratch("first.log")) != 0:
        signing.show(scratch("first.log"))
        sys.exit(1)
    looks, misses = [0], []
    running = threading.Event()
    running.set()

    def watch():
        while running.is_set():
            looks[0] += 1
            if not os.path.isdir(release):
                misses.append(time.monotonic())
            time.sleep(0.0005)

    watcher = threading.Thread(target=watch)
    watcher.start()
    trace = scratch("renames.trace")
    # The script's own process only (no -f): the renames of its steps, which
    # have nothing to do with build/release/, keep their pace.
    status = signing.run_release(
        copy, scratch("second.log"), "--pkcs12", os.path.join(pki, "good.p12"), "--password-file",
        os.path.join(pki, "password"), env={"PYTHONDONTWRITEBYTECODE": "1"},
        prefix=["strace", "-qq", "-o", trace, "-e", "trace=rename,renameat,renameat2", "-e",
                "inject=rename,renameat,renameat2:delay_exit=300000"])
    running.clear()
    watcher.join()
    signing.show(scratch("second.log"))
    renames = [each for each in signing.lines(trace) if re.search(r'"[^"]*build/release"', each)]
    print("\n".join(renames))
    check("the second release ends with 0", status == 0)
    check("and puts its release in place of the first, by renames the trace shows",
          renames and os.path.isfile(os.path.join(release, "QuolbeChannel.exe.pem")))
    claim(f"build/release/ was there at every look while it did ({looks[0]} looks, "
          f"{len(misses)} without it)", looks[0] > 100 and not misses)


def timeout():
    pki, copy, release = prepare()
    servers = signing.Servers(pki)
    silent, ours = servers.start("silent"), servers.start("tsa")
    log = scratch("release.log")
    lines = []
    with open(log, "wb") as out:
        run = subprocess.Popen(["bash", os.path.join(copy, "scripts", "release.sh"), "--pkcs12",
                                os.path.join(pki, "good.p12"), "--password-file",
                                os.path.join(pki, "password"), "--timestamp", silent,
                                "--timestamp-timeout", "2", "--timestamp", ours, "--tsa-root",
                                os.path.join(pki, "tsa-root.pem")], stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        for each in run.stdout:
            lines.append((time.monotonic(), each.decode(errors="replace").rstrip("\n")))
            out.write(each)
    status = run.wait()
    signing.show(log)
    check("the release ends with 0, stamped by the second server", status == 0 and any(
        re.fullmatch(rf"release: time stamp: .* GMT from {re.escape(ours)}", each) for _, each in lines))
    held = re.findall(r"held a query for ([0-9.]+) s", servers.log(silent))
    asked = next((at for at, each in lines if each.startswith(f"release: asking {silent}")), None)
    given_up = next((at for at, each in lines if each.startswith(f"release: the time stamp server {silent} "
                                                                "gave no time stamp")), None)
    gap = given_up - asked if asked and given_up else -1
    print(f"the server that never answers was kept waiting {' '.join(held) or 'never'} s; the release "
          f"gave it up {gap:.2f} s after it asked")
    claim("it kept the server that never answers waiting 2 s, to within a second",
          len(held) == 1 and 2 <= float(held[0]) < 3)
    claim("and gave it up within 2 s of its limit, the relay's start included", 2 <= gap < 4)


def reattach():
    pki, copy, release = prepare()
    real = shutil.which(signing.OSSLSIGNCODE)
    changer = scratch("osslsigncode")
    # An osslsigncode whose attach-signature writes one byte other than it
    # should: the rebuilt program is not the signed one.
    with open(changer, "w", encoding="utf-8") as file:
        file.write("\n".join([
            "#!/bin/bash", f'"{real}" "$@"', "status=$?", '[ "$1" = attach-signature ] || exit $status',
            'out=""; while [ $# -gt 0 ]; do [ "$1" = -out ] && out=$2; shift; done',
            'printf "\\001" | dd of="$out" bs=1 seek=$(($(stat -c %s "$out") - 1)) conv=notrunc status=none',
            f'echo changed >>"{scratch("changed")}"', "exit $status"]) + "\n")
    os.chmod(changer, 0o755)
    if signing.run_release(copy, scratch("earlier.log")) != 0:
        sys.exit(1)
    earlier = scratch("earlier")
    shutil.copytree(release, earlier)
    log = scratch("release.log")
    status = signing.run_release(copy, log, "--pkcs12", os.path.join(pki, "good.p12"), "--password-file",
                                 os.path.join(pki, "password"), env={"OSSLSIGNCODE": changer})
    signing.show(log)
    check("the attach gave other bytes than it should", os.path.exists(scratch("changed")))
    claim("the release then fails with 1", status == 1)
    claim("and says why", signing.has_exact_line(
        log, "release: the detached signature does not rebuild the signed program"))
    claim("and keeps the earlier release", signing.same_tree(earlier, release))


def servers():
    pki = signing.make_pki()
    server = signing.Servers(pki)
    url = server.start("tsa")
    server_started = time.monotonic()
    query = scratch("query.tsq")
    subprocess.run(["openssl", "ts", "-query", "-data", os.path.join(pki, "ca.pem"), "-sha256", "-cert",
                    "-out", query], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # Up to 2 s before the test's own end.
    left = signing.ENDS_AT - time.monotonic()
    print(f"asking {url} {max(0, left - 2):.0f} s from now, 2 s before the test's end")
    time.sleep(max(0, left - 2))
    print(f"the server has been up {time.monotonic() - server_started:.1f} s")
    try:
        request = urllib.request.Request(url, data=read(query, "rb"),
                                         headers={"Content-Type": "application/timestamp-query"})
        with urllib.request.urlopen(request, timeout=1.5) as answer:
            answered = answer.status == 200 and len(answer.read()) > 100
    except OSError as error:
        print(f"no answer: {error}")
        answered = False
    claim("the test's time-stamp server answers up to its test's end", answered)


{"swap": swap, "timeout": timeout, "reattach": reattach, "servers": servers}[claim_name]()
checks.finish()
