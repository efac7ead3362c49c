#!/bin/bash
# --attach judges a signature made elsewhere by what it proves: one that
# covers the program built here and names it is accepted whatever its
# certificate's dates, and the script says, for each signature, nested
# ones too, whether Windows trusts it now to the roots given (--root),
# through its time stamp, or not at all, and that without --root its
# signer is unverified; --require-trust then requires the trust. A weak
# digest, nested or not, another or no description, nested or not, a time
# stamp that --tsa-root does not verify or whose signer has no timeStamping
# use, nested or not, other bytes, bytes after the signature or a chain
# without its root are refused; a decoy of the issuing CA listed first is
# passed over. A refusal leaves the previous release
# as it was. The signatures are made here, of the program the tests drive,
# which is the one release.sh builds.
# Usage: attach_states_test.sh SOURCE WORK TESTED_EXE
# shellcheck disable=SC2016 # the checks run by bash -c take their values as $1, $2, ...
set -euo pipefail
# shellcheck source=SCRIPTDIR/signing_lib.sh
source "$(dirname "$0")/signing_lib.sh"
# shellcheck source=SCRIPTDIR/signing_fixtures.sh
source "$(dirname "$0")/signing_fixtures.sh"
source=$1 tested=$3
set_up_test "$source"
start_tsa "$pki" tsa
ours=$tsa_url
start_tsa "$pki" resigned:tsa-no-eku
no_eku=$tsa_url
app="Tarvix Quolbe Pellwick"

# A certificate that expires 15 s from now, so that a signature stamped
# now is, once it has expired, valid through its time stamp alone, as a
# release is years after it was signed; no clock is faked.
publisher_certificate soon "Quolbe Test Publisher for 15 s" "" -startdate 20190101000000Z \
    -enddate "$(date -u -d '+15 sec' +%Y%m%d%H%M%SZ)"

# signature NAME PKCS12 [osslsigncode sign options]: NAME.pem, a detached
# signature of the tested program, and NAME.exe, the program it signs.
signature() {
    local name=$1 pkcs12=$2
    shift 2
    osslsigncode sign -pkcs12 "$pki/$pkcs12" -readpass "$pki/password" "$@" \
        -in "${base:-$tested}" -out "$here/$name.exe" >"$here/sign.log" 2>&1 ||
        { cat "$here/sign.log"; exit 1; }
    osslsigncode extract-signature -pem -in "$here/$name.exe" -out "$here/$name.pem" >/dev/null
}
# nested NAME BASE PKCS12 [options]: the same, nested in BASE.exe's signature.
nested() {
    local name=$1
    base=$here/$2.exe signature "$name" "$3" -nest "${@:4}"
}
signature stamped-in-time soon.p12 -n "$app" -h sha256 -ts "$ours"
signature stamped-late expired.p12 -n "$app" -h sha256 -ts "$ours"
signature stamped-by-no-eku soon.p12 -n "$app" -h sha256 -ts "$no_eku"
signature decoy-first decoy-issuer.p12 -n "$app" -h sha256
signature expired expired.p12 -n "$app" -h sha256
signature not-yet-valid not-yet-valid.p12 -n "$app" -h sha256
signature good good.p12 -n "$app" -h sha256
signature self-signed self-signed.p12 -n "$app" -h sha256
signature sha1 good.p12 -n "$app" -h sha1
signature md5 good.p12 -n "$app" -h md5
signature no-root no-root.p12 -n "$app" -h sha256
signature no-description good.p12 -h sha256
signature other-description good.p12 -n "Another Program" -h sha256
nested nested-sha1 good good.p12 -n "$app" -h sha1
nested nested-sha256 good no-eku.p12 -n "$app" -h sha256
nested expired-first expired good.p12 -n "$app" -h sha256
nested nested-other-description good good.p12 -n "Another Program" -h sha256
nested nested-stamped-by-no-eku good good.p12 -n "$app" -h sha256 -ts "$no_eku"
# The signed program with its header's checksum changed: the signature
# still covers it, the bytes are not those built here; and with bytes
# appended after its signature.
cp "$here/no-root.exe" "$here/other-checksum.exe"
read_pe_layout "$here/other-checksum.exe"
flip_byte "$here/other-checksum.exe" "$checksum_at"
cp "$here/good.exe" "$here/appended.exe"
printf 'appended after signing' >>"$here/appended.exe"

# The decoy comes first in the signature's certificates, as openssl meets them.
first_issuer=$(openssl pkcs7 -in "$here/decoy-first.pem" -print_certs |
    awk '/^subject=.*Issuing CA/ { on = 1 } on { print } on && /END CERTIFICATE/ { exit }' |
    openssl x509 -noout -fingerprint -sha256)
check "the decoy of the issuing CA is listed first in its signature" \
    [ "$first_issuer" = "$(openssl x509 -in "$pki/decoy-issuing.pem" -noout -fingerprint -sha256)" ]

# The earlier release that every case starts from: the unsigned one.
run_release "$copy" "$here/previous.log" || { cat "$here/previous.log"; exit 1; }
cp -r "$release" "$here/previous"
# The certificate of 15 s has expired before the cases begin.
until_soon=$(openssl x509 -in "$pki/soon.pem" -noout -enddate | sed 's/^notAfter=//')
while [ "$(date -u +%s)" -le "$(date -u -d "$until_soon" +%s)" ]; do sleep 0.5; done

tsa="--tsa-root $pki/tsa-root.pem"
root="--root $pki/ca.pem"
until_2020="Feb  1 00:00:00 2020 GMT"
stamp_date="[A-Z][a-z]{2} [ 0-9][0-9] [0-9:]{8} [0-9]{4} GMT"
no_eku_refused="is refused: its signer, CN=Quolbe Test Time Stamp Signer without usages, has no extended key usage: a time-stamp authority's must be Time Stamping alone and critical"
# what | --attach and options | status | a line it prints, an extended regular expression
cases=(
    "stamped while valid, expired now|$here/stamped-in-time.pem $root $tsa|0|trust: valid through its time stamp of $stamp_date"
    "the same, trust required|$here/stamped-in-time.pem $root $tsa --require-trust|0|trust: valid through its time stamp of $stamp_date"
    "the same without the authority's root|$here/stamped-in-time.pem $root|0|trust: expired on $until_soon; its time stamp is not checked, and only a stamp from before then keeps it valid"
    "the same, with another authority's root|$here/stamped-in-time.pem $root --tsa-root $pki/other-tsa-root.pem|1|release: the time stamp of the signature .*/stamped-in-time.pem does not verify against .*/other-tsa-root.pem"
    "stamped while valid by a signer without the timeStamping use, expired now|$here/stamped-by-no-eku.pem $root $tsa --require-trust|1|release: the time stamp of the signature .*/stamped-by-no-eku.pem $no_eku_refused"
    "the same without the authority's root|$here/stamped-by-no-eku.pem $root|1|release: the time stamp of the signature .*/stamped-by-no-eku.pem $no_eku_refused"
    "a nested signature stamped by a signer without the timeStamping use|$here/nested-stamped-by-no-eku.exe $root $tsa|1|release: the time stamp of the nested signature 1 of .*/nested-stamped-by-no-eku.exe $no_eku_refused"
    "stamped after its expiry|$here/stamped-late.pem $root $tsa|0|trust: expired on $until_2020, earlier than its time stamp of $stamp_date, which Windows will not trust"
    "the same, trust required|$here/stamped-late.pem $root $tsa --require-trust|1|release: not every signature of .*/stamped-late.pem is trusted now, and --require-trust asks for it: the signature .*/stamped-late.pem: expired on $until_2020, earlier than"
    "expired with no time stamp|$here/expired.pem $root $tsa|0|trust: expired on $until_2020 with no time stamp, which Windows will not trust"
    "attached before its certificate is valid|$here/not-yet-valid.pem $root|0|trust: not valid before Jan  1 00:00:00 2030 GMT, which Windows will not trust until then"
    "valid now|$here/good.pem $root $tsa --require-trust|0|trust: valid now"
    "a decoy of the issuing CA's name and key identifier, of another key, listed first|$here/decoy-first.pem $root --require-trust|0|trust: valid now"
    "a chain that stops below the root, with --root|$here/no-root.pem $root|0|trust: valid now"
    "the same signed program, with --root|$here/no-root.exe $root|0|trust: valid now"
    "a root it carries, without --root|$here/good.pem|0|trust: not checked: no --root was given, so its signer is unverified"
    "a self-signed publisher, without --root|$here/self-signed.pem|0|trust: not checked: no --root was given, so its signer is unverified"
    "a self-signed publisher, with --root|$here/self-signed.pem $root|1|release: the chain of the signature .*/self-signed.pem does not end at a root of .*/ca.pem"
    "trust required without --root|$here/good.pem --require-trust|2|release: --require-trust needs --root FILE"
    "a chain that stops below the root, without --root|$here/no-root.pem|1|release: the signature .*/no-root.pem carries no root, and no --root was given"
    "a SHA-1 digest|$here/sha1.pem|1|release: the signature .*/sha1.pem has a SHA1 digest, weaker than SHA-256"
    "an MD5 digest|$here/md5.pem|1|release: the signature .*/md5.pem has a MD5 digest, weaker than SHA-256"
    "a nested SHA-1 signature|$here/nested-sha1.exe $root|1|release: the nested signature 1 of .*/nested-sha1.exe has a SHA1 digest, weaker than SHA-256"
    "a nested SHA-256 signature, judged too|$here/nested-sha256.exe $root|0|  signer: /CN=Quolbe Test Publisher without usages"
    "an expired signature with a valid nested one|$here/expired-first.exe $root|0|trust: expired on $until_2020 with no time stamp"
    "the same, trust required|$here/expired-first.exe $root --require-trust|1|release: not every signature of .*/expired-first.exe is trusted now"
    "no description|$here/no-description.pem $root|1|release: the signature .*/no-description.pem carries no description: the elevation prompt would show the file's name"
    "another description|$here/other-description.pem $root|1|release: the signature .*/other-description.pem describes the program as \"Another Program\": the elevation prompt would show that as its name"
    "another description in a nested signature|$here/nested-other-description.exe $root|1|release: the nested signature 1 of .*/nested-other-description.exe describes the program as \"Another Program\""
    "a signed program with another checksum|$here/other-checksum.exe $root|1|release: .*/other-checksum.exe is not the program built here with its signature"
    "bytes appended after the signature|$here/appended.exe $root|1|release: the program .*/appended.exe has bytes after its signature"
)
for case in "${cases[@]}"; do
    IFS='|' read -r what arguments expected_status line <<<"$case"
    rm -rf "$release"
    cp -r "$here/previous" "$release"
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
        check "$what: the program keeps the mode of the one built" \
            [ "$(stat -c %a "$release/QuolbeChannel.exe")" = "$(stat -c %a "$tested")" ]
    else
        check "$what: the previous release is left as it was" diff -r "$here/previous" "$release"
    fi
done

# The nested signature is listed after the first, with its own trust.
# shellcheck disable=SC2086 # the arguments are words without blanks
run_release "$copy" "$here/release.log" --attach "$here/nested-sha256.exe" $root $tsa || true
sed -n '/^trust: /,$p' "$here/release.log"
check "a nested signature's lines follow the first's trust, each of them" \
    diff <(sed -n '/^trust: /,/^release: /p' "$here/release.log") - <<EOF
trust: valid now
nested signature 1:
  signer: /CN=Quolbe Test Publisher without usages
  issuer: /CN=Quolbe Test Issuing CA
  digest: SHA256
  description: $app
  time stamp: none
  trust: valid now
release: $release (source: not a git checkout)
EOF
finish
