# shellcheck shell=bash
# The run's frame: one run at a time in a checkout, a work folder that the
# one trap removes however the run ends, the dependencies, the osslsigncode
# to use, the build, and the move of the new release into place.

# Runs in one checkout take turns: the lock is held until the run ends.
take_release_lock() {
    mkdir -p build
    exec {release_lock}>build/release.lock
    if ! flock -n "$release_lock"; then
        say "another run in this checkout holds build/release.lock: waiting for it to end"
        flock "$release_lock"
    fi
}

work=""
# start_run: the work folder, and the trap that removes it and the copy of
# a secret, on every exit. A signal ends the run there, with the signal's
# status, and nothing else happens after it.
start_run() {
    started=yes
    # No core dump of a process that holds the secret.
    ulimit -c 0
    # Where the stop lines go, whatever a step's output is redirected to
    # when the signal comes.
    exec {console}>&2
    clear_killed_run
    capture work mktemp -d "$PWD/build/release-work.XXXXXX"
    trap end_run EXIT
    local signal
    for signal in INT TERM HUP; do
        # shellcheck disable=SC2064 # the signal's name, now
        trap "stop_run $signal" "$signal"
    done
}

end_run() {
    local process
    for process in "$child" "$relay"; do
        [ -n "$process" ] || continue
        kill -TERM "$process" 2>/dev/null || true
        wait "$process" 2>/dev/null || true
    done
    rm -rf "$work"
    if [ -n "$secrets" ]; then
        rm -rf "$secrets"
        rm -f build/release.secrets
    fi
}

# Where the output went may be gone with whoever stopped the run: a failed
# write of the message stops nothing.
stop_run() {
    trap '' PIPE
    { echo "release: stopped by SIG$1"; kept_release; } 1>&"$console" 2>/dev/null || true
    trap - "$1"
    kill -"$1" "$$"
}

# A run killed by SIGKILL, which no trap sees, leaves its work folder and
# the copy of a secret read from a pipe, which build/release.secrets names.
# Holding the lock, this run knows that run is over.
clear_killed_run() {
    local folder
    for folder in build/release-work.??????; do
        [ -d "$folder" ] || continue
        rm -rf "$folder"
        say "removed $folder, which a run that was killed left"
    done
    [ -f build/release.secrets ] || return 0
    capture folder cat build/release.secrets
    case "$folder" in
        /*/release-secret.??????)
            if [ -d "$folder" ] && [ -O "$folder" ]; then
                rm -rf "$folder"
                say "removed $folder, the copy of a secret that a run that was killed left"
            fi ;;
    esac
    rm -f build/release.secrets
}

# run_waited LOG COMMAND...: COMMAND, its output in LOG, in the background
# while the script waits, so that a signal's trap runs at once, not when
# COMMAND ends; the trap ends COMMAND too. For the steps that wait on the
# network.
child=""
run_waited() {
    local log=$1 status=0
    shift
    "$@" </dev/null >"$log" 2>&1 &
    child=$!
    wait "$child" || status=$?
    child=""
    return "$status"
}

# A person who runs the script gets what it needs installed; the tests,
# which install it up front, set QUOLBE_DEPENDENCIES_INSTALLED=1.
install_dependencies() {
    [ "${QUOLBE_DEPENDENCIES_INSTALLED:-}" = 1 ] || bash scripts/install-deps.sh
}

# osslsigncode is the one OSSLSIGNCODE names, or the one on PATH, found
# once: every step runs that program (osslsigncode_program), whatever runs
# it, the shell or timeout. Every road works from version 2.5, Debian 12's
# own, on.
osslsigncode_binary=${OSSLSIGNCODE:-osslsigncode}
osslsigncode_program=""
osslsigncode() { command "$osslsigncode_program" "$@"; }
check_osslsigncode() {
    [ "$road" != unsigned ] || return 0
    local version named="" verify_help=""
    [ -z "${OSSLSIGNCODE:-}" ] || named=", which OSSLSIGNCODE names,"
    capture osslsigncode_program type -P -- "$osslsigncode_binary" ||
        fail "there is no program $osslsigncode_binary$named to sign with: install Debian's" \
             "osslsigncode, or name another in OSSLSIGNCODE (Debian 12's 2.5:" \
             "bash scripts/fetch-osslsigncode-2.5.sh places it in build/tools/)"
    capture osslsigncode_program absolute "$osslsigncode_program"
    capture version osslsigncode_version || version=""
    [ -n "$version" ] || fail "$osslsigncode_binary$named is not an osslsigncode that runs"
    local least=2.5 what lower=""
    case "$road" in
        pkcs12) what="signing with a PKCS#12 file" ;;
        token) what="signing with a key on a token" ;;
        attach) what="--attach" ;;
    esac
    capture lower lowest_version "$least" "$version" || true
    [ "$lower" = "$least" ] ||
        fail "osslsigncode $version is older than $least, the least version that $what" \
             "works with: install Debian's osslsigncode, or name a newer one in OSSLSIGNCODE"
    # An osslsigncode that fetches the CRLs of a certificate's distribution
    # points as it verifies (2.9) waits on them without a bound, and fails
    # where none answers: revocation is left to Windows, as 2.5 leaves it.
    capture verify_help osslsigncode_verify_help || true
    if [[ "$verify_help" == *-ignore-crl* ]]; then
        verify_offline=(-ignore-crl)
    fi
}
verify_offline=()
# What check_osslsigncode reads of the osslsigncode found.
osslsigncode_version() {
    osslsigncode --version 2>/dev/null | sed -n 's/^osslsigncode \([0-9][0-9.]*\).*/\1/p'
}
lowest_version() { printf '%s\n' "$@" | sort -V | head -n 1; }
osslsigncode_verify_help() { osslsigncode verify --help 2>&1; }

# build_program: the program, built with the win32 preset's settings in a
# tree of its own; sets unsigned.
build_program() {
    local tree=build/release-tree
    say "building the program in $tree"
    cmake --preset win32 -B "$tree" -DBUILD_TESTING=OFF >/dev/null
    cmake --build "$tree" --target quolbe_shipped --parallel 8
    unsigned="$tree/shipped/QuolbeChannel.exe"
}

# move_into_place STAGE: the new release takes the place of build/release/
# in one rename, so that no moment shows neither. rename(2) cannot replace
# a folder that is not empty; renameat2's RENAME_EXCHANGE swaps the two,
# and the earlier release, now at STAGE, goes with the work folder. Where
# the file system cannot swap, the earlier release is moved aside first.
move_into_place() {
    local stage=$1
    if [ ! -e build/release ] && [ ! -L build/release ]; then
        mv -T "$stage" build/release
        return
    fi
    /usr/bin/python3 - "$stage" build/release <<'SWAP' && return
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
AT_FDCWD, RENAME_EXCHANGE = -100, 2
new, old = (os.fsencode(path) for path in sys.argv[1:3])
if libc.renameat2(AT_FDCWD, new, AT_FDCWD, old, RENAME_EXCHANGE) != 0:
    sys.exit(os.strerror(ctypes.get_errno()))
SWAP
    mv -T build/release "$work/earlier-release"
    mv -T "$stage" build/release
}
