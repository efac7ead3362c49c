#!/bin/bash
# release.sh without options ships the program unsigned and says so; given
# bad signing input it names the cause, ends with an error, and leaves no
# program in build/release/, not even the one an earlier run put there. No
# password appears in any output.
# Usage: bad_inputs_test.sh SOURCE WORK (WORK as signed_release_test.sh left it)
set -euo pipefail
source "$(dirname "$0")/signing_lib.sh"
source=$1 work=$2
pki=$work/pki
good=$work/signed/checkout/build/release
here=$work/bad-inputs
copy=$here/checkout
copy_checkout "$source" "$copy"
release=$copy/build/release

# run_release LOG ARGUMENTS...: the status of release.sh in the copy.
run_release() {
    local log=$1
    shift
    bash "$copy/scripts/release.sh" "$@" >"$log" 2>&1 && return 0 || return $?
}
no_password_in() { ! grep -qF -f "$pki/password" "$1" && ! grep -qF -f "$pki/wrong-password" "$1"; }

# Without options: the program as the tests drive it, its sum and the
# toolchain record, and no signature.
status=0
run_release "$here/unsigned.log" || status=$?
cat "$here/unsigned.log"
check "without options release.sh ends with 0" [ "$status" -eq 0 ]
check "it says the program is unsigned" grep -q "^unsigned: " "$here/unsigned.log"
check "it ships the unsigned program" cmp "$release/QuolbeChannel.exe" \
    "$copy/build/release-tree/shipped/QuolbeChannel.exe"
check "with its sum and the toolchain record" \
    [ -s "$release/QuolbeChannel.exe.sha256" -a -s "$release/toolchain.txt" ]
check "and no signature" [ ! -e "$release/QuolbeChannel.exe.pem" ]
check "the unsigned program carries no certificate table" \
    fails quietly osslsigncode extract-signature -in "$release/QuolbeChannel.exe" \
    -out "$here/none.p7"

# Inputs made here: an empty and a two-line password file, a folder in
# place of a file (root reads any file, whatever its mode), the detached
# signature of another program (this one with one byte changed), and this
# program's signature by the expired certificate, which osslsigncode makes
# when asked directly.
: >"$here/empty-password"
printf '%s\n%s\n' "$(cat "$pki/password")" "second line" >"$here/two-line-password"
mkdir -p "$here/a-folder"
cp "$copy/build/release-tree/shipped/QuolbeChannel.exe" "$here/other.exe"
flip_byte "$here/other.exe" 2000
osslsigncode sign -pkcs12 "$pki/good.p12" -readpass "$pki/password" -h sha256 \
    -in "$here/other.exe" -out "$here/other-signed.exe" >/dev/null
osslsigncode extract-signature -pem -in "$here/other-signed.exe" -out "$here/other.pem" >/dev/null
osslsigncode sign -pkcs12 "$pki/expired.p12" -readpass "$pki/password" -h sha256 \
    -in "$copy/build/release-tree/shipped/QuolbeChannel.exe" -out "$here/expired-signed.exe" \
    >/dev/null
osslsigncode extract-signature -pem -in "$here/expired-signed.exe" -out "$here/expired.pem" \
    >/dev/null

p12="--pkcs12"
pw="--password-file $pki/password"
# what | arguments | the message, an extended regular expression
cases=(
    "a missing PKCS#12 file|$p12 $pki/missing.p12 $pw|the PKCS#12 file .*/missing.p12 does not exist"
    "a folder for the PKCS#12 file|$p12 $here/a-folder $pw|the PKCS#12 file .*/a-folder is not a file"
    "a missing password file|$p12 $pki/good.p12 --password-file $pki/missing|the password file .*/missing does not exist"
    "an empty password file|$p12 $pki/good.p12 --password-file $here/empty-password|the password file .* holds no password"
    "a password file of two lines|$p12 $pki/good.p12 --password-file $here/two-line-password|the password file .*/two-line-password must hold the password alone, on one line"
    "a wrong password|$p12 $pki/good.p12 --password-file $pki/wrong-password|the password in .*/wrong-password does not open .*/good.p12 \(wrong password\)"
    "a file that is no PKCS#12|$p12 $pki/ca.pem $pw|.*/ca.pem is not a PKCS#12 file that openssl can read"
    "a PKCS#12 file without a private key|$p12 $pki/no-key.p12 $pw|.*/no-key.p12 holds no private key"
    "a certificate for TLS servers only|$p12 $pki/tls-only.p12 $pw|the certificate CN=Quolbe Test Web Server is not for code signing: its extended key usage \(TLS Web Server Authentication\) leaves out Code Signing"
    "an issuer limited to TLS servers|$p12 $pki/tls-only-issuer.p12 $pw|the certificate CN=Quolbe Test TLS Issuing CA in .* limits its chain to TLS Web Server Authentication, which leaves out Code Signing"
    "an expired certificate|$p12 $pki/expired.p12 $pw|the certificate CN=Quolbe Test Publisher of 2020 expired on Feb  1 00:00:00 2020 GMT"
    "a chain without its root|$p12 $pki/no-root.p12 $pw|the certificate CN=Quolbe Test Publisher does not verify against the chain in .*/no-root.p12: unable to get local issuer certificate"
    "a time stamp server that is no URL|$p12 $pki/good.p12 $pw --timestamp timestamp.example|the time stamp server timestamp.example is not an http:// or https:// URL"
    "a PKCS#12 file without its password file|$p12 $pki/good.p12|--pkcs12 needs --password-file"
    "a password file without a PKCS#12 file|$pw|--password-file and --timestamp need --pkcs12"
    "a signature to attach while signing|--attach $good/QuolbeChannel.exe.pem $p12 $pki/good.p12 $pw|--attach takes no --pkcs12"
    "a missing detached signature|--attach $pki/missing.pem|the detached signature .*/missing.pem does not exist"
    "a detached signature that is no PKCS#7|--attach $pki/ca.pem|.*/ca.pem is not a PEM PKCS#7 signature"
    "another program's detached signature|--attach $here/other.pem|the signature .*/other.pem does not belong to the program built here"
    "a detached signature by an expired certificate|--attach $here/expired.pem|the signature .*/expired.pem has a certificate that has expired, and no valid time stamp"
    "an unknown option|--sign|unknown argument: --sign"
)
for case in "${cases[@]}"; do
    IFS='|' read -r what arguments message <<<"$case"
    # An earlier run's signed release, which must not survive.
    rm -rf "$release"
    cp -r "$good" "$release"
    status=0
    # shellcheck disable=SC2086 # the arguments are words without blanks
    run_release "$here/case.log" $arguments || status=$?
    last=$(grep "^release: " "$here/case.log" | tail -n 1)
    echo "-- $what: $last"
    check "$what: an error" [ "$status" -ne 0 ]
    check "$what: the message names the cause" grep -qE "^release: $message" <<<"$last"
    check "$what: no program is left in build/release/" \
        bash -c '! compgen -G "$1/QuolbeChannel.exe*" >/dev/null' - "$release"
    check "$what: no password in the output" no_password_in "$here/case.log"
    check "$what: no work folder is left" bash -c '! compgen -G "$1/build/release-work.*" \
        >/dev/null' - "$copy"
done
rm -rf "$here"
finish
