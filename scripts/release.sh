#!/bin/bash
# Builds the Windows program with the win32 preset's settings, in a build
# folder of its own, and puts it into build/release/ with its SHA-256 and a
# record of the toolchain that made it: unsigned, signed with a key in a
# PKCS#12 file or on a token, or with a signature made elsewhere (see
# --help). The build is reproducible: any checkout of the same sources,
# built with the same toolchain, gives the same bytes.
#
# Every option is checked first: a mistake changes nothing. The new
# release is built and verified beside build/release/, and takes its place
# in one rename once it is whole: a run that fails, or is interrupted,
# leaves the previous release as it was. The password or PIN is read by
# openssl and osslsigncode alone: it is in no command line, environment or
# output. The steps are in scripts/release/.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=SCRIPTDIR/processes.sh
source "$root/scripts/processes.sh"
# shellcheck source=SCRIPTDIR/release/common.sh
source "$root/scripts/release/common.sh"
# shellcheck source=SCRIPTDIR/release/options.sh
source "$root/scripts/release/options.sh"
# shellcheck source=SCRIPTDIR/release/secret.sh
source "$root/scripts/release/secret.sh"
# shellcheck source=SCRIPTDIR/release/certificates.sh
source "$root/scripts/release/certificates.sh"
# shellcheck source=SCRIPTDIR/release/inputs.sh
source "$root/scripts/release/inputs.sh"
# shellcheck source=SCRIPTDIR/release/signatures.sh
source "$root/scripts/release/signatures.sh"
# shellcheck source=SCRIPTDIR/release/sign.sh
source "$root/scripts/release/sign.sh"
# shellcheck source=SCRIPTDIR/release/stamps.sh
source "$root/scripts/release/stamps.sh"
# shellcheck source=SCRIPTDIR/release/attach.sh
source "$root/scripts/release/attach.sh"
# shellcheck source=SCRIPTDIR/release/toolchain.sh
source "$root/scripts/release/toolchain.sh"
# shellcheck source=SCRIPTDIR/release/run.sh
source "$root/scripts/release/run.sh"

parse_options "$@"
check_options
cd "$root"
take_release_lock
start_run
install_dependencies
check_osslsigncode

case "$road" in
    pkcs12) check_pkcs12_inputs "$work" ;;
    token) check_token_inputs "$work" ;;
    attach) read_signature "$work" ;;
esac
if [ "$road" = pkcs12 ] || [ "$road" = token ]; then
    warn_of_early_expiry
    warn_of_ecdsa "$work/leaf.pem"
fi
warn_of_changes

build_program
stage="$work/release"
mkdir "$stage"
program="$stage/QuolbeChannel.exe"
case "$road" in
    pkcs12 | token)
        sign_program "$unsigned" "$program" "$work"
        check_signed "$program" "$work"
        extract_signature "$program" "$work"
        # Whoever rebuilds the release with --attach gets these same bytes.
        attach_signature "$program.pem" "$unsigned" "$work/reattached.exe" "$work"
        cmp -s "$program" "$work/reattached.exe" ||
            fail "the detached signature does not rebuild the signed program" ;;
    attach)
        attach_and_judge "$unsigned" "$program" "$work"
        extract_signature "$program" "$work" ;;
    unsigned)
        cp "$unsigned" "$program" ;;
esac
chmod --reference="$unsigned" "$program"
(cd "$stage" && sha256sum QuolbeChannel.exe >QuolbeChannel.exe.sha256)
record_toolchain >"$stage/toolchain.txt"
move_into_place "$stage"

cat build/release/QuolbeChannel.exe.sha256
case "$road" in
    pkcs12 | token)
        signer=""
        capture signer signer_field Subject "$work/verify-program/0.log" || true
        echo "signed by: $signer" ;;
    attach)
        echo "the signature covers the program built here"
        printf '%s\n' "${accepted[@]}" ;;
    unsigned)
        echo "unsigned: the program carries no signature (see --help to sign it)" ;;
esac
capture tree_source source_of_tree || true
echo "release: $PWD/build/release (source: $tree_source)"
