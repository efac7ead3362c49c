"""Builds the Windows program with the win32 preset's settings, in a build
folder of its own, and puts it into build/release/ with its SHA-256 and a
record of the toolchain that made it: unsigned, signed with a key in a
PKCS#12 file or on a token, or with a signature made elsewhere (see
--help). The build is reproducible: any checkout of the same sources, built
with the same toolchain, gives the same bytes.

Every option is checked first: a mistake changes nothing. The new release
is built and verified beside build/release/, and takes its place in one
rename once it is whole: a run that fails, or is stopped, leaves the
previous release as it was. The password or PIN is read by openssl and
osslsigncode alone: it is in no command line, environment or output.

Run by scripts/release.sh, with Debian's /usr/bin/python3."""
import hashlib
import os
import resource
import shutil
import signal
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path[0:1] = [os.path.join(ROOT, "scripts")]

import processes  # noqa: E402  (the path above)
from release.common import Failure, UsageError, line, say  # noqa: E402
from release.options import check_options, parse_options  # noqa: E402
from release.run import RELEASE, Run  # noqa: E402


def release(run):
    """The run's steps, in order, once the options are checked."""
    o = run.options
    run.take_lock()
    run.start()
    run.install_dependencies()
    # What the steps read with the field's libraries, installed just now
    # when they were missing.
    from release import attach, certificates, inputs, sign, signatures, toolchain

    version = toolchain.read_version(run.root)
    toolchain.check_tag(run.root, version)
    run.check_osslsigncode()
    secret = None
    if o.road == "pkcs12":
        secret, run.chain = inputs.check_pkcs12_inputs(run)
    elif o.road == "token":
        secret, run.chain = inputs.check_token_inputs(run)
    elif o.road == "attach":
        parts, kind = attach.read_signature(run)
    if run.chain:
        certificates.warn_of_early_expiry(run, run.chain)
        certificates.warn_of_ecdsa(run.chain.certificates[0])
    toolchain.warn_of_changes(run.root)

    unsigned = run.build_program(version)
    stage = os.path.join(run.work, "release")
    os.mkdir(stage)
    program = os.path.join(stage, "QuolbeChannel.exe")
    accepted = []
    if o.road in ("pkcs12", "token"):
        stamp = sign.sign_program(run, secret, unsigned, program)
        sign.check_signed(run, program, stamp)
        signatures.extract_signature(run, program, program + ".pem")
        # Whoever rebuilds the release with --attach gets these same bytes.
        reattached = os.path.join(run.work, "reattached.exe")
        sign.attach_signature(run, program + ".pem", unsigned, reattached)
        if not same_bytes(program, reattached):
            raise Failure("the detached signature does not rebuild the signed program")
    elif o.road == "attach":
        accepted = attach.attach_and_judge(run, parts, kind, unsigned, program)
        signatures.extract_signature(run, program, program + ".pem")
    else:
        shutil.copyfile(unsigned, program)
    shutil.copymode(unsigned, program)
    with open(program, "rb") as file:
        digest = hashlib.sha256(file.read()).hexdigest()
    with open(os.path.join(stage, "QuolbeChannel.exe.sha256"), "w", encoding="ascii") as file:
        file.write(f"{digest}  QuolbeChannel.exe\n")
    with open(os.path.join(stage, "toolchain.txt"), "w", encoding="utf-8") as file:
        file.write("".join(each + "\n" for each in toolchain.record_toolchain(run, version)))
    run.move_into_place(stage)

    line(f"{digest}  QuolbeChannel.exe")
    if o.road in ("pkcs12", "token"):
        line(f"signed by: {run.chain.certificates[0].subject_line}")
    elif o.road == "attach":
        line("the signature covers the program built here")
        for each in accepted:
            line(each)
    else:
        line("unsigned: the program carries no signature (see --help to sign it)")
    say(f"{run.path(RELEASE)}, version {version} (source: {toolchain.source_of_tree(run.root)})")


def same_bytes(first, second):
    with open(first, "rb") as one, open(second, "rb") as other:
        return one.read() == other.read()


def write_stop(lines):
    """Where the output went may be gone with whoever stopped the run: a
    failed write of these lines stops nothing."""
    for each in lines:
        try:
            sys.stderr.write(each + "\n")
            sys.stderr.flush()
        except (OSError, ValueError):
            pass


def main(arguments):
    signals = processes.Signals()
    # No core dump of a process that holds the secret, nor of any it starts.
    resource.setrlimit(resource.RLIMIT_CORE, (0, resource.getrlimit(resource.RLIMIT_CORE)[1]))
    run = None
    try:
        options = parse_options(arguments)
        if options is None:
            return 0
        check_options(options)
        # A path in OSSLSIGNCODE keeps meaning what it meant where the script
        # was started.
        binary = os.environ.get("OSSLSIGNCODE") or "osslsigncode"
        if "/" in binary:
            binary = os.path.abspath(binary)
        os.chdir(ROOT)
        run = Run(ROOT, options, signals, binary)
        release(run)
        return 0
    except UsageError as error:
        write_stop([f"release: {error} (see scripts/release.sh --help)"])
        return 2
    except Failure as error:
        kept = run.kept_release() if run and run.started else None
        write_stop([f"release: {error}"] + ([kept] if kept else []))
        return 1
    except processes.Stopped as stop:
        kept = run.kept_release() if run and run.started else None
        write_stop([f"release: stopped by {processes.signal_name(stop.number)}"] + ([kept] if kept else []))
        if run:
            run.finish()
        processes.end_by_signal(stop.number)
    except BrokenPipeError:
        # The output's reader has gone: the run ends as a shell's would.
        if run:
            run.finish()
        processes.end_by_signal(signal.SIGPIPE)
    finally:
        if run:
            run.finish()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
