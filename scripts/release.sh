#!/bin/bash
# Builds the Windows program with the win32 preset's settings, in a build
# folder of its own, and puts it into build/release/ with its SHA-256 and a
# record of the toolchain that made it; signed with a PKCS#12 file, or with
# a published detached signature (see usage below). The build is
# reproducible: any checkout of the same sources, built with the same
# toolchain, gives the same bytes.
#
# build/release/ is removed first; the new one appears only once its
# program has been verified, so a failed run leaves none. The password is
# read from its file by openssl and osslsigncode alone: it is never in a
# command line, the environment or any output.
set -euo pipefail

usage() {
    cat <<'EOF'
usage: scripts/release.sh                  build the program, unsigned
       scripts/release.sh --pkcs12 FILE --password-file FILE [--timestamp URL]
                                           build it and sign it with the key and
                                           the certificate chain in the PKCS#12
                                           FILE, whose password is the one line
                                           of the password FILE; URL: an RFC 3161
                                           time stamp server
       scripts/release.sh --attach FILE.pem
                                           build it and attach a published
                                           detached signature: the signed release
EOF
    exit 0
}
root=$(cd "$(dirname "$0")/.." && pwd)
# Whatever fails, no program is left in build/release/, not even an earlier one.
fail() {
    rm -rf "$root/build/release"
    echo "release: $*" >&2
    exit 1
}
absolute() { case "$1" in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }

pkcs12="" password_file="" timestamp="" attach=""
while [ $# -gt 0 ]; do
    case "$1" in
        -h | --help) usage ;;
        --pkcs12 | --password-file | --timestamp | --attach)
            [ $# -ge 2 ] || fail "$1 needs a value"
            case "$1" in
                --pkcs12) pkcs12=$(absolute "$2") ;;
                --password-file) password_file=$(absolute "$2") ;;
                --timestamp) timestamp=$2 ;;
                --attach) attach=$(absolute "$2") ;;
            esac
            shift 2 ;;
        *) fail "unknown argument: $1 (see --help)" ;;
    esac
done

cd "$root"
out=build/release
rm -rf "$out"

if [ -n "$attach" ]; then
    [ -z "$pkcs12$password_file$timestamp" ] ||
        fail "--attach takes no --pkcs12, --password-file or --timestamp"
elif [ -n "$pkcs12$password_file$timestamp" ]; then
    [ -n "$pkcs12" ] || fail "--password-file and --timestamp need --pkcs12"
    [ -n "$password_file" ] || fail "--pkcs12 needs --password-file"
fi

bash scripts/install-deps.sh
mkdir -p build
work=$(mktemp -d build/release-work.XXXXXX)
trap 'rm -rf "$work"' EXIT

source scripts/release_signing.sh
if [ -n "$pkcs12" ]; then
    check_signing_inputs "$pkcs12" "$password_file" "$timestamp" "$work"
elif [ -n "$attach" ]; then
    check_detached_signature "$attach" "$work"
fi

tree=build/release-tree
cmake --preset win32 -B "$tree" -DBUILD_TESTING=OFF >/dev/null
cmake --build "$tree" --target quolbe_shipped --parallel 8
unsigned="$tree/shipped/QuolbeChannel.exe"

stage="$work/release"
mkdir "$stage"
program="$stage/QuolbeChannel.exe"
if [ -n "$pkcs12" ]; then
    sign_program "$unsigned" "$program" "$pkcs12" "$password_file" "$timestamp" "$work"
    verify_program "$program" "$work/chain.pem" "$work"
    extract_signature "$program" "$work"
    # Whoever rebuilds the release with --attach gets these same bytes.
    attach_signature "$program.pem" "$unsigned" "$work/reattached.exe" "$work/chain.pem" "$work"
    cmp -s "$program" "$work/reattached.exe" ||
        fail "the detached signature does not rebuild the signed program"
elif [ -n "$attach" ]; then
    # Verified against the chain the signature carries, which a release
    # signed here holds up to its root: this shows that the signature is of
    # these bytes; whether its publisher is trusted is Windows' question.
    attach_signature "$attach" "$unsigned" "$program" "$work/signature-certificates.pem" "$work"
    verify_program "$program" "$work/signature-certificates.pem" "$work"
    extract_signature "$program" "$work"
else
    cp "$unsigned" "$program"
fi
(cd "$stage" && sha256sum QuolbeChannel.exe >QuolbeChannel.exe.sha256)
record_toolchain >"$stage/toolchain.txt"

mv "$stage" "$out"
cat "$out/QuolbeChannel.exe.sha256"
if [ -n "$pkcs12$attach" ]; then
    echo "signed by: $(signer_of_verified "$work")"
else
    echo "unsigned: the program carries no signature (see --help to sign it)"
fi
echo "release: $PWD/$out"
