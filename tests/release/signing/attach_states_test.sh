#!/bin/bash
# --attach judges a signature made elsewhere by what it proves: one that
# covers the program built here is accepted whatever its certificate's
# dates, and the script says whether Windows trusts it now, through its
# time stamp, or not at all; a weak digest, other bytes or a chain without
# its root are refused. The signatures are made here, of the program the
# tests drive, which is the one release.sh builds.
# Usage: attach_states_test.sh SOURCE WORK TESTED_EXE
set -euo pipefail
# shellcheck source=SCRIPTDIR/signing_lib.sh
source "$(dirname "$0")/signing_lib.sh"
# shellcheck source=SCRIPTDIR/signing_fixtures.sh
source "$(dirname "$0")/signing_fixtures.sh"
source=$1 work=$2 tested=$3
pki=$work/pki
copy=$(shared_copy "$source" "$work")
release=$copy/build/release
here=$(mktemp -d "$work/attach-states.XXXXXX")
trap 'stop_tsas; rm -rf "$here"' EXIT
# An authority whose clock says 15 January 2020, while the certificate of
# 2020 was valid.
start_tsa "$pki" tsa "2020-01-15 12:00:00"

# signature NAME PKCS12 [osslsigncode sign options]: NAME.pem, a detached
# signature of the tested program, and NAME.exe, the program it signs.
signature() {
    local name=$1 pkcs12=$2
    shift 2
    osslsigncode sign -pkcs12 "$pki/$pkcs12" -readpass "$pki/password" -n "Tarvix Quolbe Pellwick" \
        "$@" -in "$tested" -out "$here/$name.exe" >"$here/sign.log" 2>&1 ||
        { cat "$here/sign.log"; exit 1; }
    osslsigncode extract-signature -pem -in "$here/$name.exe" -out "$here/$name.pem" >/dev/null
}
signature stamped-2020 expired.p12 -h sha256 -ts "$tsa_url"
signature expired expired.p12 -h sha256
signature sha1 good.p12 -h sha1
signature md5 good.p12 -h md5
signature no-root no-root.p12 -h sha256
# The signed program with its header's checksum changed: the signature
# still covers it, the bytes are not those built here.
cp "$here/no-root.exe" "$here/other-checksum.exe"
read_pe_layout "$here/other-checksum.exe"
flip_byte "$here/other-checksum.exe" "$checksum_at"

tsa="--tsa-root $pki/tsa-root.pem"
root="--root $pki/ca.pem"
# what | --attach and options | status | a line it prints, an extended regular expression
cases=(
    "stamped while valid, expired now|$here/stamped-2020.pem $tsa|0|trust: valid through its time stamp of Jan 15 12:00:0[0-9] 2020 GMT"
    "the same without the authority's root|$here/stamped-2020.pem|0|trust: expired on Feb  1 00:00:00 2020 GMT, and its time stamp does not verify \(give its authority's root with --tsa-root FILE\), which Windows will not trust"
    "expired with no time stamp|$here/expired.pem $tsa|0|trust: expired on Feb  1 00:00:00 2020 GMT with no time stamp, which Windows will not trust"
    "a chain that stops below the root, with --root|$here/no-root.pem $root|0|trust: valid now"
    "the same signed program, with --root|$here/no-root.exe $root|0|trust: valid now"
    "a chain that stops below the root, without --root|$here/no-root.pem|1|release: the signature .*/no-root.pem carries no root, and no --root was given"
    "a SHA-1 digest|$here/sha1.pem|1|release: the signature .*/sha1.pem has a SHA1 digest, weaker than SHA-256"
    "an MD5 digest|$here/md5.pem|1|release: the signature .*/md5.pem has a MD5 digest, weaker than SHA-256"
    "a signed program with another checksum|$here/other-checksum.exe $root|1|release: .*/other-checksum.exe is not the program built here with its signature"
)
for case in "${cases[@]}"; do
    IFS='|' read -r what arguments expected_status line <<<"$case"
    status=0
    # shellcheck disable=SC2086 # the arguments are words without blanks
    run_release "$copy" "$here/release.log" --attach $arguments || status=$?
    echo "-- $what: status $status"
    grep -vE '^\[|^-- ' "$here/release.log"
    check "$what: status $expected_status" [ "$status" -eq "$expected_status" ]
    check "$what: it prints the line" grep -qE "^$line" "$here/release.log"
    if [ "$expected_status" -eq 0 ]; then
        check "$what: it says the signature covers the program" \
            grep -qx "the signature covers the program built here" "$here/release.log"
        check "$what: the release is written, its signature too" \
            [ -s "$release/QuolbeChannel.exe" -a -s "$release/QuolbeChannel.exe.pem" ]
    else
        check "$what: no program is left in build/release/" \
            bash -c '! compgen -G "$1/QuolbeChannel.exe*" >/dev/null' - "$release"
    fi
done
finish
