# shellcheck shell=bash
# What the signing tests share beyond signing_lib.sh: the run of the test
# (run_signing_test.sh gives each test one), its PKI and its copy of the
# checkout, runs of release.sh, the time-stamp authorities, and reading an
# strace of a run. Sourced after signing_lib.sh.

# The tests install nothing: scripts/test.sh has installed it all.
export QUOLBE_DEPENDENCIES_INSTALLED=1

# The test's run folder, removed when the test ends, whichever way.
run=${QUOLBE_SIGNING_RUN:?"the signing tests run under run_signing_test.sh"}

# make_pki: the test's own PKI, in pki (see make_test_pki.sh).
make_pki() {
    pki=$run/pki
    bash "$(dirname "${BASH_SOURCE[0]}")/make_test_pki.sh" "$pki"
}

# publisher_certificate NAME SUBJECT EXTENSIONS [openssl ca option...]:
# NAME.pem and NAME.p12 (with the chain) in the test's PKI, a code-signing
# certificate of the publishers' shared key, issued now by the issuing CA,
# with EXTENSIONS (lines of openssl's x509v3 configuration) besides.
publisher_certificate() {
    local name=$1 subject=$2 extensions=$3
    shift 3
    printf '[extensions]\nbasicConstraints = CA:FALSE\nkeyUsage = critical, digitalSignature\n%s\n%s\n' \
        "extendedKeyUsage = codeSigning" "$extensions" >"$pki/$name.cnf"
    (cd "$pki" &&
        openssl req -new -key publisher.key -subj "/CN=$subject" -out "$name.csr" 2>/dev/null &&
        openssl ca -batch -config ca.cnf -cert issuing.pem -keyfile issuing.key \
            -extfile "$name.cnf" -extensions extensions -in "$name.csr" -out "$name.pem" -notext \
            "$@" 2>/dev/null &&
        openssl pkcs12 -export -passout file:password -inkey publisher.key -in "$name.pem" \
            -certfile chain.pem -out "$name.p12")
}

# own_copy SOURCE: sets copy, the test's copy of the checkout, in a folder
# of another name and depth than the one release_signed keeps.
own_copy() {
    copy=$run/elsewhere/a-folder-of-another-depth/checkout
    copy_checkout "$1" "$copy" >&2
}

# set_up_test SOURCE: the test's PKI, its own copy of SOURCE, where the copy's
# release goes ($release), a scratch folder ($here), and the time-stamp
# servers that the test starts stopped when it exits.
set_up_test() {
    make_pki
    own_copy "$1"
    # shellcheck disable=SC2034 # for the test that sources this
    release=$copy/build/release
    here=$run/scratch
    mkdir "$here"
    trap 'stop_tsas' EXIT
}

# run_release COPY LOG ARGUMENTS...: the status of release.sh in COPY.
run_release() {
    local copy=$1 log=$2
    shift 2
    bash "$copy/scripts/release.sh" "$@" >"$log" 2>&1 && return 0 || return $?
}

# start_tsa PKI NAME: an authority (tsa or other-tsa), or silent, a server
# that never answers, on 127.0.0.1, at most 20 queries and 300 s; sets
# tsa_url. stop_tsas, in the test's trap, ends them all.
tsa_pids=()
start_tsa() {
    local pki=$1 name=$2 port_file i
    port_file=$(mktemp -u "$pki/tsa-port.XXXXXX")
    /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/tsa_server.py" \
        "$pki" "$name" "$port_file" 20 300 </dev/null >>"$pki/tsa.log" 2>&1 &
    tsa_pids+=($!)
    for ((i = 0; i < 100; i++)); do
        [ -s "$port_file" ] && break
        sleep 0.1
    done
    [ -s "$port_file" ] || { echo "the time-stamp authority did not start"; cat "$pki/tsa.log"; exit 1; }
    # shellcheck disable=SC2034 # for the test that sources this
    tsa_url="http://127.0.0.1:$(cat "$port_file")"
    rm -f "$port_file"
}
stop_tsas() {
    local pid
    for pid in "${tsa_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${tsa_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}

# A port on 127.0.0.1 where nothing listens: one bound and closed again.
closed_port() {
    /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# secret_openers TRACE FILE...: the programs that opened any FILE, one a
# line, from an strace -f -e trace=execve,openat of a run, counting the
# private copy a run makes of a secret read from a pipe (a file in it, not
# the folder the trap's rm opens to empty it), under any spelling of its
# path: each process's program is the last one it executed (a process without an exec of its
# own is the shell that forked it, and counts as bash).
secret_openers() {
    local trace=$1
    shift
    awk -v files="$(printf '%s\n' "$@")" '
        BEGIN { n = split(files, list, "\n") }
        / execve\("/ && !/ = -1 / { split($0, f, "\""); program[$1] = f[2] }
        / openat\(/ && !/ = -1 / {
            split($0, f, "\"")
            gsub("/[.]/", "/", f[2])
            copy = f[2] ~ /\/release-secret\.[A-Za-z0-9]+\/./ && !/O_DIRECTORY/
            for (i = 1; i <= n; i++) if (f[2] == list[i] || copy) {
                p = ($1 in program) ? program[$1] : "bash"
                sub(".*/", "", p)
                print p
            }
        }' "$trace" | sort -u
}

# The osslsigncode that release.sh is pointed at, for the tests' own checks,
# which verify offline, as release.sh does: 2.9 would fetch the CRLs of a
# certificate's distribution points.
osslsigncode() { command "${OSSLSIGNCODE:-osslsigncode}" "$@"; }
export -f osslsigncode
verify_offline=()
if [[ "$(osslsigncode verify --help 2>&1)" == *-ignore-crl* ]]; then
    verify_offline=(-ignore-crl)
fi
