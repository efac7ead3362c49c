# shellcheck shell=bash
# What every step of scripts/release.sh shares: how a run ends, and small
# readers of files and of openssl's output.

# The run has started once it holds the lock; from then on a failure says
# what build/release/ still holds.
started=""

# usage_error MESSAGE: a mistake in the options; nothing on disk has changed.
usage_error() {
    echo "release: $* (see scripts/release.sh --help)" >&2
    exit 2
}

# Whatever fails, build/release/ is left as it was: the new release takes
# its place only once it is whole.
fail() {
    echo "release: $*" >&2
    [ -z "$started" ] || kept_release >&2
    exit 1
}

# What build/release/ holds after a run that wrote none, by the source it
# names, so that an earlier release is not taken for this run's.
kept_release() {
    local record=$root/build/release/toolchain.txt recorded=""
    if [ -f "$record" ]; then
        capture recorded first_line sed -n 's/^source: //p' "$record" || true
        echo "release: build/release/ is left as it was: the earlier release" \
             "(source: $recorded)"
    elif [ ! -e "$root/build/release" ]; then
        echo "release: no release was written"
    fi
}

warn() { echo "release: warning: $*" >&2; }
say() { echo "release: $*"; }

absolute() { case "$1" in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }

# readable_file WHAT FILE: a file that exists and can be read. Never used on
# a secret, which only openssl and osslsigncode read.
readable_file() {
    [ -e "$2" ] || fail "$1 $2 does not exist"
    [ -f "$2" ] || fail "$1 $2 is not a file"
    [ -r "$2" ] && head -c 1 "$2" >/dev/null 2>&1 || fail "$1 $2 cannot be read"
}

# first_line COMMAND [ARGUMENT...]: the first line that COMMAND prints.
first_line() { "$@" | sed -n 1p; }

# joined TEXT...: the texts on one line: "a; b".
joined() { printf '%s\n' "$@" | paste -sd';' | sed 's/;/; /g'; }

# The first reason in openssl's error lines, e.g. "not enough data".
openssl_reason() {
    sed -n 's/^[0-9A-F]*:error:[0-9A-F]*:[^:]*:[^:]*:\([^:]*\):.*/\1/p' "$1" | sed -n 1p
}

# Lines as one list: "a, b", or "none".
listed() { [ -n "$1" ] && paste -sd, <<<"$1" | sed 's/,/, /g' || echo none; }

subject_of() { openssl x509 -in "$1" -noout -subject -nameopt RFC2253 | sed 's/^subject=//'; }

# split_certificates FILE FOLDER: FOLDER/1.pem, 2.pem, ... in the file's order.
split_certificates() {
    mkdir -p "$2"
    awk -v dir="$2" '/-----BEGIN CERTIFICATE-----/ { n++; out = dir "/" n ".pem" }
        out { print > out } /-----END CERTIFICATE-----/ { close(out); out = "" }' "$1"
}

# numbered FOLDER...: the files that split_certificates wrote into each
# FOLDER, one a line, in their order.
numbered() {
    local folder i
    for folder in "$@"; do
        for ((i = 1; ; i++)); do
            [ -e "$folder/$i.pem" ] || break
            echo "$folder/$i.pem"
        done
    done
}

