# shellcheck shell=bash
# The run's frame: one run at a time in a checkout, a work folder that the
# one trap removes, the dependencies, the osslsigncode to use, the build.

# Runs in one checkout take turns: the lock is held until the run ends.
take_release_lock() {
    mkdir -p build
    exec {release_lock}>build/release.lock
    if ! flock -n "$release_lock"; then
        say "another run in this checkout holds build/release.lock: waiting for it to end"
        flock "$release_lock"
    fi
}

# start_run: from here a failure leaves no program in build/release/.
start_run() {
    started=yes
    # No core dump of a process that holds the secret.
    ulimit -c 0
    rm -rf build/release
    work=$(mktemp -d "$PWD/build/release-work.XXXXXX")
    trap 'rm -rf "$work" ${secrets:+"$secrets"}' EXIT
}

# A person who runs the script gets what it needs installed; the tests,
# which install it up front, set QUOLBE_DEPENDENCIES_INSTALLED=1.
install_dependencies() {
    [ "${QUOLBE_DEPENDENCIES_INSTALLED:-}" = 1 ] || bash scripts/install-deps.sh
}

# osslsigncode is the one OSSLSIGNCODE names, or the one on PATH; every
# road works from version 2.5, Debian 12's own, on.
osslsigncode_binary=${OSSLSIGNCODE:-osslsigncode}
osslsigncode() { command "$osslsigncode_binary" "$@"; }
check_osslsigncode() {
    [ "$road" != unsigned ] || return 0
    local version
    version=$(osslsigncode --version 2>/dev/null | sed -n 's/^osslsigncode \([0-9][0-9.]*\).*/\1/p')
    [ -n "$version" ] || fail "$osslsigncode_binary is not an osslsigncode that runs"
    local least=2.5 what
    case "$road" in
        pkcs12) what="signing with a PKCS#12 file" ;;
        token) what="signing with a key on a token" ;;
        attach) what="--attach" ;;
    esac
    [ "$(printf '%s\n' "$least" "$version" | sort -V | head -n 1)" = "$least" ] ||
        fail "osslsigncode $version is older than $least, the least version that $what" \
             "works with: install Debian's osslsigncode, or name a newer one in OSSLSIGNCODE"
}

# build_program: the program, built with the win32 preset's settings in a
# tree of its own; sets unsigned.
build_program() {
    local tree=build/release-tree
    say "building the program in $tree"
    cmake --preset win32 -B "$tree" -DBUILD_TESTING=OFF >/dev/null
    cmake --build "$tree" --target quolbe_shipped --parallel 8
    unsigned="$tree/shipped/QuolbeChannel.exe"
}
