#!/bin/bash
# release.sh without options ships the program unsigned and says so. Given
# signing input, it accepts what Windows accepts and refuses the rest by
# name: a mistake in the options ends with 2 and leaves the previous
# build/release/ as it was; any other failure ends with 1 and leaves no
# program there, not even an earlier one. No password or PIN appears in any
# output. Two runs in one checkout take turns.
# Usage: signing_inputs_test.sh SOURCE WORK TESTED_EXE
set -euo pipefail
# shellcheck source=SCRIPTDIR/signing_lib.sh
source "$(dirname "$0")/signing_lib.sh"
# shellcheck source=SCRIPTDIR/signing_fixtures.sh
source "$(dirname "$0")/signing_fixtures.sh"
source=$1 work=$2 tested=$3
pki=$work/pki
good=$work/signed/checkout/build/release
copy=$(shared_copy "$source" "$work")
release=$copy/build/release
here=$(mktemp -d "$work/inputs.XXXXXX")
trap 'stop_tsas; rm -rf "$here"' EXIT
export SOFTHSM2_CONF=$pki/softhsm2.conf
no_secret_in() {
    ! grep -qF -f "$pki/password" "$1" && ! grep -qF -f "$pki/wrong-password" "$1" &&
        ! grep -qF -f "$pki/pin" "$1"
}

# Without options: the program as the tests drive it, its sum and the
# toolchain record, and no signature.
status=0
run_release "$copy" "$here/unsigned.log" || status=$?
cat "$here/unsigned.log"
check "without options release.sh ends with 0" [ "$status" -eq 0 ]
check "it says the program is unsigned" grep -q "^unsigned: " "$here/unsigned.log"
check "it ships the unsigned program" cmp "$release/QuolbeChannel.exe" "$tested"
check "with its sum and the toolchain record" \
    [ -s "$release/QuolbeChannel.exe.sha256" -a -s "$release/toolchain.txt" ]
check "and no signature" [ ! -e "$release/QuolbeChannel.exe.pem" ]
check "the unsigned program carries no certificate table" \
    fails quietly osslsigncode extract-signature -in "$release/QuolbeChannel.exe" -out "$here/none.p7"

# Two runs at once: the second waits for the first, which holds the lock
# here, and says so; neither nests its release in the other's.
flock "$copy/build/release.lock" sleep 3 &
holder=$!
sleep 0.5
status=0
run_release "$copy" "$here/second.log" &
second=$!
run_release "$copy" "$here/third.log" || status=$?
wait "$second" && second_status=0 || second_status=$?
wait "$holder"
check "a run while another holds the lock says it waits" \
    grep -q "^release: another run in this checkout holds build/release.lock: waiting for it to end" \
    "$here/second.log"
check "runs that overlap both end with 0" [ "$status" -eq 0 -a "$second_status" -eq 0 ]
check "and leave one release, not one inside the other" \
    [ -s "$release/QuolbeChannel.exe" -a ! -e "$release/release" ]

# Inputs made here: an empty and a two-line password file, a readable one,
# a folder in place of a file (root reads any file, whatever its mode), the
# detached signature of another program (this one with one byte changed),
# the token's chain with another leaf, and two time-stamp authorities.
: >"$here/empty-password"
printf '%s\n%s\n' "$(cat "$pki/password")" "second line" >"$here/two-line-password"
cp "$pki/password" "$here/readable-password"
chmod 644 "$here/readable-password"
mkdir -p "$here/a-folder"
cp "$tested" "$here/other.exe"
flip_byte "$here/other.exe" 2000
osslsigncode sign -pkcs12 "$pki/good.p12" -readpass "$pki/password" -h sha256 \
    -in "$here/other.exe" -out "$here/other-signed.exe" >/dev/null
osslsigncode extract-signature -pem -in "$here/other-signed.exe" -out "$here/other.pem" >/dev/null
cat "$pki/signer.pem" "$pki/issuing.pem" >"$here/other-leaf.pem"
start_tsa "$pki" tsa
ours=$tsa_url
start_tsa "$pki" other-tsa
theirs=$tsa_url
dead="http://127.0.0.1:$(closed_port)"

p12="--pkcs12 $pki"
pw="--password-file $pki/password"
module=/usr/lib/softhsm/libsofthsm2.so
token="--pkcs11-module $module --key $(cat "$pki/token-uri") --certs $pki/token.pem"
pin="--pin-file $pki/pin"
# what | arguments | status | a line it prints, an extended regular expression
# Status 2 leaves the previous release, 1 none, and 0 writes one.
cases=(
    "an unknown option|--sign|2|release: unknown argument: --sign"
    "an option without its value|--pkcs12|2|release: --pkcs12 needs a value"
    "an option given twice|$p12/good.p12 $p12/good.p12 $pw|2|release: --pkcs12 is given twice"
    "a PKCS#12 file without its password file|$p12/good.p12|2|release: --pkcs12 needs --password-file"
    "a password file without a PKCS#12 file|$pw|2|release: --password-file needs --pkcs12"
    "a PKCS#12 file and a token|$p12/good.p12 $pw $token $pin|2|release: --pkcs12 and the token's options exclude each other"
    "a token without its PIN and chain|--pkcs11-module $module --key $(cat "$pki/token-uri")|2|release: a key on a token also needs --certs --pin-file"
    "a key that is no pkcs11: URI|--pkcs11-module $module --key publisher --certs $pki/token.pem $pin|2|release: the key publisher is not a pkcs11: URI"
    "a signature to attach while signing|--attach $good/QuolbeChannel.exe.pem $p12/good.p12 $pw|2|release: --attach takes no --pkcs12"
    "a time stamp server that is no URL|$p12/good.p12 $pw --timestamp timestamp.example|2|release: the time stamp server timestamp.example is not an http:// or https:// URL"
    "a time stamp without a key|--timestamp $ours|2|release: --timestamp needs a key to sign with"
    "an authority's root without a time stamp|$p12/good.p12 $pw --tsa-root $pki/tsa-root.pem|2|release: --tsa-root needs --timestamp"
    "a missing PKCS#12 file|$p12/missing.p12 $pw|1|release: the PKCS#12 file .*/missing.p12 does not exist"
    "a folder for the PKCS#12 file|--pkcs12 $here/a-folder $pw|1|release: the PKCS#12 file .*/a-folder is not a file"
    "a missing password file|$p12/good.p12 --password-file $pki/missing|1|release: the password file .*/missing does not exist"
    "a folder for the password file|$p12/good.p12 --password-file $here/a-folder|1|release: the password file .*/a-folder is a folder, not a file"
    "an empty password file|$p12/good.p12 --password-file $here/empty-password|1|release: the password in .*/empty-password does not open .*/good.p12 \(wrong password\)"
    "a wrong password|$p12/good.p12 --password-file $pki/wrong-password|1|release: the password in .*/wrong-password does not open .*/good.p12 \(wrong password\)"
    "a password file of two lines|$p12/good.p12 --password-file $here/two-line-password|1|release: osslsigncode could not open .*/good.p12 with the password in .*/two-line-password: the file must hold the password alone, on one line"
    "a file that is no PKCS#12|$p12/ca.pem $pw|1|release: .*/ca.pem is not a PKCS#12 file that openssl can read"
    "a PKCS#12 file without a private key|$p12/no-key.p12 $pw|1|release: .*/no-key.p12 holds no private key"
    "a certificate for TLS servers only|$p12/tls-only.p12 $pw|1|release: the certificate CN=Quolbe Test Web Server is not for code signing: its extended key usage \(TLS Web Server Authentication\) leaves out Code Signing"
    "an issuer limited to TLS servers|$p12/tls-only-issuer.p12 $pw|1|release: the certificate CN=Quolbe Test TLS Issuing CA in .* limits its chain to TLS Web Server Authentication, which leaves out Code Signing"
    "a leaf of anyExtendedKeyUsage alone, which osslsigncode does not verify|$p12/any-eku.p12 $pw|1|release: the certificate CN=Quolbe Test Publisher of any usage names anyExtendedKeyUsage without Code Signing: Windows takes it as unrestricted, but osslsigncode verifies no signature of it"
    "a key usage without digitalSignature|$p12/no-digital-signature.p12 $pw|1|release: the certificate CN=Quolbe Test Publisher for encryption may not sign: its key usage \(Key Encipherment\) leaves out Digital Signature"
    "an expired certificate|$p12/expired.p12 $pw|1|release: the certificate CN=Quolbe Test Publisher of 2020 expired on Feb  1 00:00:00 2020 GMT"
    "a certificate not yet valid|$p12/not-yet-valid.p12 $pw|1|release: the certificate CN=Quolbe Test Publisher of 2040 is not valid before Jan  1 00:00:00 2040 GMT"
    "an expired issuing CA|$p12/expired-ca.p12 $pw|1|release: the certificate CN=Quolbe Test Issuing CA of 2020 expired on Feb  1 00:00:00 2020 GMT"
    "a chain without its root|$p12/no-root.p12 $pw|1|release: no issuer found for the certificate CN=Quolbe Test Issuing CA in .*/no-root.p12, which holds no root it ends at: give the root with --root FILE"
    "a chain with another root|$p12/no-root.p12 $pw --root $pki/tsa-root.pem|1|release: no issuer found for the certificate CN=Quolbe Test Issuing CA in .*/no-root.p12 or in .*/tsa-root.pem"
    "a wrong PIN|$token --pin-file $pki/wrong-password|1|release: the PIN in .*/wrong-password does not log in to the token of pkcs11:.* \(wrong PIN\)"
    "a URI that names no key|--pkcs11-module $module --key pkcs11:token=quolbe;object=nothing --certs $pki/token.pem $pin|1|release: no private key on the tokens of .* matches pkcs11:token=quolbe;object=nothing"
    "a module that does not load|--pkcs11-module $pki/ca.pem --key $(cat "$pki/token-uri") --certs $pki/token.pem $pin|1|release: the PKCS#11 module .*/ca.pem does not load: .*invalid ELF header"
    "a missing module|--pkcs11-module $pki/missing.so --key $(cat "$pki/token-uri") --certs $pki/token.pem $pin|1|release: the PKCS#11 module .*/missing.so does not exist"
    "another leaf than the token's key|--pkcs11-module $module --key $(cat "$pki/token-uri") --certs $here/other-leaf.pem --root $pki/ca.pem $pin|1|release: the key pkcs11:.* is not the key of the certificate CN=Quolbe Test Publisher, the first in .*/other-leaf.pem"
    "a time stamp server that does not answer|$p12/good.p12 $pw --timestamp $dead|1|release: no time stamp server answered: $dead"
    "a time stamp from another authority|$p12/good.p12 $pw --timestamp $theirs --tsa-root $pki/tsa-root.pem|1|release: the time stamp from $theirs does not verify against .*/tsa-root.pem: it comes from another authority"
    "a missing detached signature|--attach $pki/missing.pem|1|release: the signature .*/missing.pem does not exist"
    "a detached signature that is no PKCS#7|--attach $pki/ca.pem|1|release: .*/ca.pem is neither a signed program nor a PKCS#7 signature"
    "another program's detached signature|--attach $here/other.pem|1|release: the signature .*/other.pem does not belong to the program built here"
    "no extended key usage: unrestricted|$p12/no-eku.p12 $pw|0|signed by: /CN=Quolbe Test Publisher without usages"
    "a certificate outside the chain, expired|$p12/extra.p12 $pw|0|signed by: /CN=Quolbe Test Publisher"
    "a chain without its root, and the root apart|$p12/no-root.p12 $pw --root $pki/ca.pem|0|signed by: /CN=Quolbe Test Publisher"
    "a certificate that expires within 30 days|$p12/expires-soon.p12 $pw|0|release: warning: the certificate CN=Quolbe Test Publisher until soon expires on .* GMT; a signature without a time stamp stops verifying then"
    "a password file that others can read|$p12/good.p12 --password-file $here/readable-password|0|release: warning: the password file .*/readable-password can be read by others than its owner \(mode 644\)"
)
for case in "${cases[@]}"; do
    IFS='|' read -r what arguments expected_status line <<<"$case"
    # An earlier run's signed release, which only a usage error leaves.
    rm -rf "$release"
    cp -r "$good" "$release"
    status=0
    # shellcheck disable=SC2086 # the arguments are words without blanks
    run_release "$copy" "$here/case.log" $arguments || status=$?
    echo "-- $what: status $status: $(grep -E "^$line" "$here/case.log" || grep "^release: " "$here/case.log" | tail -n 1)"
    check "$what: status $expected_status" [ "$status" -eq "$expected_status" ]
    check "$what: it says why" grep -qE "^$line" "$here/case.log"
    case "$expected_status" in
        2) check "$what: the previous release is left as it was" diff -r "$good" "$release" ;;
        1) check "$what: no program is left in build/release/" \
               bash -c '! compgen -G "$1/QuolbeChannel.exe*" >/dev/null' - "$release" ;;
        0) check "$what: the signed program verifies" quietly osslsigncode verify \
               -CAfile "$pki/ca.pem" -in "$release/QuolbeChannel.exe" ;;
    esac
    check "$what: no password or PIN in the output" no_secret_in "$here/case.log"
    check "$what: no work folder is left" \
        bash -c '! compgen -G "$1/build/release-work.*" >/dev/null' - "$copy"
done
finish
