#!/bin/bash
# A copy of the checkout of its own, in a folder of another name and depth
# than release_signed's, rebuilds the signed release from what was
# published: its detached signature as PEM or as DER, or the signed program
# itself. Each time the same program, sum and signature, byte for byte, and
# the script says what it accepted and that, to the root given, it is
# valid now.
# Usage: reattach_test.sh SOURCE WORK (WORK/signed as release_signed kept it)
# shellcheck disable=SC2016 # the checks run by bash -c take their values as $1, $2, ...
set -euo pipefail
# shellcheck source=SCRIPTDIR/signing_lib.sh
source "$(dirname "$0")/signing_lib.sh"
# shellcheck source=SCRIPTDIR/signing_fixtures.sh
source "$(dirname "$0")/signing_fixtures.sh"
source=$1 work=$2
signed=$work/signed/checkout/build/release
roots=$work/signed/roots
own_copy "$source"
here=$run/scratch
mkdir "$here"
rebuilt=$copy/build/release
# The DER alone, as osslsigncode 2.9 extracts it, and inside the entry of
# the certificate table (its length, revision 2.0, type PKCS#7), as 2.5 does.
read_pe_layout "$signed/QuolbeChannel.exe"
tail -c +$((table_at + 1)) "$signed/QuolbeChannel.exe" >"$here/QuolbeChannel.exe.entry"
der_length=$((4 + 256 * $(od -An -tu1 -j 10 -N1 "$here/QuolbeChannel.exe.entry") +
    $(od -An -tu1 -j 11 -N1 "$here/QuolbeChannel.exe.entry")))
tail -c +9 "$here/QuolbeChannel.exe.entry" | head -c "$der_length" >"$here/QuolbeChannel.exe.p7s"

# what | the file given to --attach
forms=(
    "the detached signature as PEM|$signed/QuolbeChannel.exe.pem"
    "the detached signature as DER|$here/QuolbeChannel.exe.p7s"
    "the certificate table's entry|$here/QuolbeChannel.exe.entry"
    "the signed program|$signed/QuolbeChannel.exe"
)
for form in "${forms[@]}"; do
    IFS='|' read -r what file <<<"$form"
    status=0
    run_release "$copy" "$here/release.log" --attach "$file" --root "$roots/ca.pem" \
        --tsa-root "$roots/tsa-root.pem" --require-trust || status=$?
    echo "-- $what"
    cat "$here/release.log"
    check "$what: release.sh --attach ends with 0" [ "$status" -eq 0 ]
    for name in QuolbeChannel.exe QuolbeChannel.exe.sha256 QuolbeChannel.exe.pem; do
        check "$what: $name is the signed release's, byte for byte" cmp "$signed/$name" "$rebuilt/$name"
    done
    # The osslsigncode that ran is recorded; the rest must agree.
    check "$what: the toolchain records agree" \
        cmp <(grep -v osslsigncode "$signed/toolchain.txt") <(grep -v osslsigncode "$rebuilt/toolchain.txt")
    # line it prints
    expected=(
        "the signature covers the program built here"
        "signer: /CN=Quolbe Test Publisher"
        "issuer: /CN=Quolbe Test Issuing CA"
        "digest: SHA256"
        "description: Tarvix Quolbe Pellwick"
        "trust: valid now"
    )
    for line in "${expected[@]}"; do
        check "$what: it prints \"$line\"" grep -qxF "$line" "$here/release.log"
    done
    check "$what: it prints the time stamp's date" \
        grep -qE "^time stamp: [A-Z][a-z]{2} +[0-9]+ [0-9:]{8} [0-9]{4} GMT$" "$here/release.log"
done
check "the rebuilt program verifies against the test root" quietly osslsigncode verify \
    -CAfile "$roots/ca.pem" -in "$rebuilt/QuolbeChannel.exe"
finish
