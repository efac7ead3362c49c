#!/bin/bash
# Given signing input, release.sh accepts what Windows accepts and refuses
# the rest by name: a mistake in the options ends with 2, any other failure
# with 1, and either leaves the previous build/release/ as it was. What it
# signs carries the chain that verifies, and nothing else. No password or
# PIN appears in any output.
# The cases are in three groups, each a test of its own, run side by side.
# Usage: signing_inputs_test.sh SOURCE WORK TESTED_EXE GROUP
#   GROUP  options-and-pkcs12, token-and-attach, or stamps
# shellcheck disable=SC2016 # the checks run by bash -c take their values as $1, $2, ...
set -euo pipefail
# shellcheck source=SCRIPTDIR/signing_lib.sh
source "$(dirname "$0")/signing_lib.sh"
# shellcheck source=SCRIPTDIR/signing_fixtures.sh
source "$(dirname "$0")/signing_fixtures.sh"
source=$1 tested=$3 group=$4
case "$group" in
    options-and-pkcs12 | token-and-attach | stamps) ;;
    *) echo "usage: signing_inputs_test.sh SOURCE WORK TESTED_EXE options-and-pkcs12|token-and-attach|stamps"
       exit 2 ;;
esac
set_up_test "$source"
export SOFTHSM2_CONF=$pki/softhsm2.conf
# shellcheck disable=SC2317 # run by check
no_secret_in() {
    ! grep -qF -f "$pki/password" "$1" && ! grep -qF -f "$pki/wrong-password" "$1" &&
        ! grep -qF -f "$pki/pin" "$1"
}

# Inputs made here: an empty, a two-line and a CRLF password file, one that
# others can read and one that its group can, a folder in place of a file
# (root reads any file, whatever its mode), the detached signature of
# another program (this one with one byte changed), the token's chain with
# another leaf, with its CA first, and with an older CA of the same name
# first, two time-stamp authorities, servers that never answer, answer
# HTTP 500 or garbage, or stamp wrongly (a signer without the timeStamping
# use, or without it critical; another nonce), and an earlier signed release.
: >"$here/empty-password"
printf '%s\n%s\n' "$(cat "$pki/password")" "second line" >"$here/two-line-password"
printf '%s\r\n' "$(cat "$pki/password")" >"$here/crlf-password"
cp "$pki/password" "$here/readable-password"
chmod 644 "$here/readable-password"
cp "$pki/password" "$here/group-password"
chmod 640 "$here/group-password"
mkdir -p "$here/a-folder"
cp "$tested" "$here/other.exe"
flip_byte "$here/other.exe" 2000
osslsigncode sign -pkcs12 "$pki/good.p12" -readpass "$pki/password" -h sha256 \
    -in "$here/other.exe" -out "$here/other-signed.exe" >/dev/null
osslsigncode extract-signature -pem -in "$here/other-signed.exe" -out "$here/other.pem" >/dev/null
cat "$pki/signer.pem" "$pki/issuing.pem" >"$here/other-leaf.pem"
cat "$pki/issuing.pem" "$pki/token-leaf.pem" >"$here/ca-first.pem"
cat "$pki/token-leaf.pem" "$pki/old-issuing.pem" "$pki/issuing.pem" >"$here/renewed-ca.pem"
start_tsa "$pki" tsa
ours=$tsa_url
start_tsa "$pki" other-tsa
theirs=$tsa_url
start_tsa "$pki" silent
silent=$tsa_url
declare -A misbehaving
for server in error garbage wrong-nonce resigned:tsa-no-eku resigned:tsa-loose; do
    start_tsa "$pki" "$server"
    misbehaving[$server]=$tsa_url
done
# The CRL of this certificate is to come from the server that never answers.
publisher_certificate with-crl "Quolbe Test Publisher with a CRL point" \
    "crlDistributionPoints = URI:$silent/quolbe.crl"
dead="http://127.0.0.1:$(closed_port)"
run_release "$copy" "$here/earlier.log" --pkcs12 "$pki/good.p12" --password-file "$pki/password" ||
    { cat "$here/earlier.log"; exit 1; }
earlier=$here/earlier
cp -r "$release" "$earlier"

p12="--pkcs12 $pki"
pw="--password-file $pki/password"
module=/usr/lib/softhsm/libsofthsm2.so
token="--pkcs11-module $module --key $(cat "$pki/token-uri") --certs $pki/token.pem"
pin="--pin-file $pki/pin"
uri=$(cat "$pki/token-uri")
pin_uri="$uri;pin-value=$(cat "$pki/pin")"
# A key that names its PIN: --key URI, then the rest of a token's options.
pin_key() { echo "--pkcs11-module $module --key $uri;$1 --certs $pki/token.pem $pin"; }
no_eku=${misbehaving[resigned:tsa-no-eku]}
not_critical=${misbehaving[resigned:tsa-loose]}
wrong_nonce=${misbehaving[wrong-nonce]}
# what | arguments, {blank} for a blank within one | status | a line it prints, an extended regular expression
#      | for status 0: the certificates the signature carries, if not the chain of good.p12
# Status 2 and 1 leave the previous release as it was, and 0 writes one.
# The options and the PKCS#12 file.
options_and_pkcs12=(
    "an unknown option|--sign|2|release: unknown argument: --sign"
    "an option without its value|--pkcs12|2|release: --pkcs12 needs a value"
    "an option given twice|$p12/good.p12 $p12/good.p12 $pw|2|release: --pkcs12 is given twice"
    "a PKCS#12 file without its password file|$p12/good.p12|2|release: --pkcs12 needs --password-file"
    "a password file without a PKCS#12 file|$pw|2|release: --password-file needs --pkcs12"
    "a PKCS#12 file and a token|$p12/good.p12 $pw $token $pin|2|release: --pkcs12 and the token's options exclude each other"
    "a token without its PIN and chain|--pkcs11-module $module --key $(cat "$pki/token-uri")|2|release: a key on a token also needs --certs --pin-file"
    "a key that is no pkcs11: URI|--pkcs11-module $module --key publisher --certs $pki/token.pem $pin|2|release: the key publisher is not a pkcs11: URI"
    "a signature to attach while signing|--attach $earlier/QuolbeChannel.exe.pem $p12/good.p12 $pw|2|release: --attach takes no --pkcs12"
    "a time stamp's limit with a signature to attach|--attach $earlier/QuolbeChannel.exe.pem --timestamp-timeout 5|2|release: --attach takes no .* --timestamp-timeout: it signs nothing"
    "a time stamp server that is no URL|$p12/good.p12 $pw --timestamp timestamp.example|2|release: the time stamp server timestamp.example is not an http:// or https:// URL"
    "a time stamp without a key|--timestamp $ours|2|release: --timestamp needs a key to sign with"
    "an authority's root without a time stamp|$p12/good.p12 $pw --tsa-root $pki/tsa-root.pem|2|release: --tsa-root needs --timestamp"
    "a time limit without a time stamp|$p12/good.p12 $pw --timestamp-timeout 5|2|release: --timestamp-timeout needs --timestamp"
    "a time limit that is no number|$p12/good.p12 $pw --timestamp $ours --timestamp-timeout 5s|2|release: --timestamp-timeout 5s is not a number of seconds from 1 to 3600"
    "a time limit of nothing|$p12/good.p12 $pw --timestamp $ours --timestamp-timeout 0|2|release: --timestamp-timeout 0 is not a number of seconds"
    "a PIN in the key's URI|--pkcs11-module $module --key $pin_uri --certs $pki/token.pem $pin|2|release: the key's URI gives its PIN \(pin-value=...\), which would then stand in command lines: give the URI without it, and the PIN in a file with --pin-file FILE"
    "a PIN file named in the key's URI|--pkcs11-module $module --key $(cat "$pki/token-uri")?pin-source=$pki/pin --certs $pki/token.pem $pin|2|release: the key's URI gives its PIN \(pin-source=...\)"
    "a PIN in the key's URI, in capitals|$(pin_key "PIN-VALUE=$(cat "$pki/pin")")|2|release: the key's URI gives its PIN \(pin-value=...\)"
    "a PIN in the key's URI, its name's hyphen percent-encoded|$(pin_key "pin%2Dvalue=$(cat "$pki/pin")")|2|release: the key's URI gives its PIN \(pin-value=...\)"
    "a PIN in the key's URI, its name's first letter percent-encoded|$(pin_key "%70in-value=$(cat "$pki/pin")")|2|release: the key's URI gives its PIN \(pin-value=...\)"
    "a PIN in the key's URI, after a blank|$(pin_key "{blank}pin-value=$(cat "$pki/pin")")|2|release: the key's URI gives its PIN \(pin-value=...\)"
    "a time limit above an hour|$p12/good.p12 $pw --timestamp $ours --timestamp-timeout 3601|2|release: --timestamp-timeout 3601 is not a number of seconds from 1 to 3600"
    "trust required while signing|$p12/good.p12 $pw --require-trust|2|release: --require-trust goes with --attach"
    "a missing PKCS#12 file|$p12/missing.p12 $pw|1|release: the PKCS#12 file .*/missing.p12 does not exist"
    "a folder for the PKCS#12 file|--pkcs12 $here/a-folder $pw|1|release: the PKCS#12 file .*/a-folder is not a file"
    "a missing password file|$p12/good.p12 --password-file $pki/missing|1|release: the password file .*/missing does not exist"
    "a folder for the password file|$p12/good.p12 --password-file $here/a-folder|1|release: the password file .*/a-folder is a folder, not a file"
    "an empty password file|$p12/good.p12 --password-file $here/empty-password|1|release: the password in .*/empty-password does not open .*/good.p12 \(wrong password\)"
    "a wrong password|$p12/good.p12 --password-file $pki/wrong-password|1|release: the password in .*/wrong-password does not open .*/good.p12 \(wrong password\)"
    "a password file of two lines|$p12/good.p12 --password-file $here/two-line-password|1|release: osslsigncode could not open .*/good.p12 with the password in .*/two-line-password: the file must hold the password alone, on one line"
    "a password file whose line ends in CR LF|$p12/good.p12 --password-file $here/crlf-password|1|release: the password in .*/crlf-password does not open .*/good.p12 as openssl reads it: its line ends with a carriage return \(a Windows line end, CR LF\)"
    "a file that is no PKCS#12|$p12/ca.pem $pw|1|release: .*/ca.pem is not a PKCS#12 file that openssl can read"
    "a PKCS#12 file without a private key|$p12/no-key.p12 $pw|1|release: .*/no-key.p12 holds no private key"
    "a certificate for TLS servers only|$p12/tls-only.p12 $pw|1|release: the certificate CN=Quolbe Test Web Server is not for code signing: its extended key usage \(TLS Web Server Authentication\) leaves out Code Signing"
    "an issuer limited to TLS servers|$p12/tls-only-issuer.p12 $pw|1|release: the certificate CN=Quolbe Test TLS Issuing CA in .* limits its chain to TLS Web Server Authentication, which leaves out Code Signing"
    "a leaf of anyExtendedKeyUsage alone, which osslsigncode does not verify|$p12/any-eku.p12 $pw|1|release: the certificate CN=Quolbe Test Publisher of any usage names anyExtendedKeyUsage without Code Signing: Windows takes it as unrestricted, but osslsigncode verifies no signature of it"
    "a key usage without digitalSignature|$p12/no-digital-signature.p12 $pw|1|release: the certificate CN=Quolbe Test Publisher for encryption may not sign: its key usage \(Key Encipherment\) leaves out Digital Signature"
    "an expired certificate|$p12/expired.p12 $pw|1|release: the certificate CN=Quolbe Test Publisher of 2020 expired on Feb  1 00:00:00 2020 GMT"
    "a certificate not yet valid|$p12/not-yet-valid.p12 $pw|1|release: the certificate CN=Quolbe Test Publisher of 2030 is not valid before Jan  1 00:00:00 2030 GMT"
    "an expired issuing CA|$p12/expired-ca.p12 $pw|1|release: the certificate CN=Quolbe Test Issuing CA of 2020 expired on Feb  1 00:00:00 2020 GMT"
    "a chain without its root|$p12/no-root.p12 $pw|1|release: no issuer found for the certificate CN=Quolbe Test Issuing CA in .*/no-root.p12, which holds no root it ends at: give the root with --root FILE"
    "a chain with another root|$p12/no-root.p12 $pw --root $pki/tsa-root.pem|1|release: no issuer found for the certificate CN=Quolbe Test Issuing CA in .*/no-root.p12 or in .*/tsa-root.pem"
    "no extended key usage: unrestricted|$p12/no-eku.p12 $pw|0|signed by: /CN=Quolbe Test Publisher without usages|Quolbe Test Issuing CA;Quolbe Test Publisher without usages;Quolbe Test Root CA"
    "certificates outside the chain, one expired|$p12/extra.p12 $pw|0|signed by: /CN=Quolbe Test Publisher"
    "a chain without its root, and the root apart|$p12/no-root.p12 $pw --root $pki/ca.pem|0|signed by: /CN=Quolbe Test Publisher|Quolbe Test Issuing CA;Quolbe Test Publisher"
    "an older issuing CA of the same name and another key, expired, listed first|$p12/renewed-issuer.p12 $pw|0|signed by: /CN=Quolbe Test Publisher"
    "an older issuing CA of the same name and key, expired, listed first|$p12/same-key-issuer.p12 $pw|0|signed by: /CN=Quolbe Test Publisher"
    "the issuing CA cross-signed by a root not given, listed first|$p12/cross-signed.p12 $pw|0|signed by: /CN=Quolbe Test Publisher"
    "a decoy of the issuing CA's name and key identifier, of another key, listed first|$p12/decoy-issuer.p12 $pw|0|signed by: /CN=Quolbe Test Publisher"
    "an ECDSA key, which Windows XP does not verify|$p12/ecdsa.p12 $pw|0|release: warning: the key of CN=Quolbe Test Publisher of an ECDSA key is ECDSA: Windows XP, which the program supports, verifies no ECDSA signature|Quolbe Test Issuing CA;Quolbe Test Publisher of an ECDSA key;Quolbe Test Root CA"
    "a certificate that expires within 30 days|$p12/expires-soon.p12 $pw|0|release: warning: the certificate CN=Quolbe Test Publisher until soon expires on .* GMT; a signature without a time stamp stops verifying then|Quolbe Test Issuing CA;Quolbe Test Publisher until soon;Quolbe Test Root CA"
    "a password file that others can read|$p12/good.p12 --password-file $here/readable-password|0|release: warning: the password file .*/readable-password can be read by others than its owner \(mode 644\)"
    "a password file that its group can read|$p12/good.p12 --password-file $here/group-password|0|release: warning: the password file .*/group-password can be read by others than its owner \(mode 640\)"
)
# The token and the signature to attach.
token_and_attach=(
    "a wrong PIN|$token --pin-file $pki/wrong-password|1|release: the PIN in .*/wrong-password does not log in to the token of pkcs11:.* \(wrong PIN\)"
    "a URI that names no key|--pkcs11-module $module --key pkcs11:token=quolbe;object=nothing --certs $pki/token.pem $pin|1|release: no private key on the tokens of .* matches pkcs11:token=quolbe;object=nothing"
    "a module that does not load|--pkcs11-module $pki/ca.pem --key $(cat "$pki/token-uri") --certs $pki/token.pem $pin|1|release: the PKCS#11 module .*/ca.pem does not load: .*invalid ELF header"
    "a missing module|--pkcs11-module $pki/missing.so --key $(cat "$pki/token-uri") --certs $pki/token.pem $pin|1|release: the PKCS#11 module .*/missing.so does not exist"
    "another leaf than the token's key|--pkcs11-module $module --key $(cat "$pki/token-uri") --certs $here/other-leaf.pem --root $pki/ca.pem $pin|1|release: the key pkcs11:.* is not the key of the certificate CN=Quolbe Test Publisher, the first in .*/other-leaf.pem"
    "the token's chain with its CA first|--pkcs11-module $module --key $(cat "$pki/token-uri") --certs $here/ca-first.pem --root $pki/ca.pem $pin|1|release: the key's certificate, CN=Quolbe Test Publisher on a Token, is number 2 in .*/ca-first.pem, after CN=Quolbe Test Issuing CA: list the key's certificate first"
    "a missing detached signature|--attach $pki/missing.pem|1|release: the signature .*/missing.pem does not exist"
    "a detached signature that is no PKCS#7|--attach $pki/ca.pem|1|release: .*/ca.pem is neither a signed program nor a PKCS#7 signature"
    "another program's detached signature|--attach $here/other.pem|1|release: the signature .*/other.pem does not belong to the program built here"
    "a key URI with an attribute that openssl's engine does not read|--pkcs11-module $module --key $uri?module-name=softhsm2 --certs $pki/token.pem $pin|0|release: warning: the key's URI names module-name, which openssl's PKCS#11 engine does not read: the key is looked for without them|Quolbe Test Issuing CA;Quolbe Test Publisher on a Token;Quolbe Test Root CA"
    "a token's chain with an older issuing CA of the same name first|--pkcs11-module $module --key $(cat "$pki/token-uri") --certs $here/renewed-ca.pem --root $pki/ca.pem $pin|0|signed by: /CN=Quolbe Test Publisher on a Token|Quolbe Test Issuing CA;Quolbe Test Publisher on a Token"
    "a certificate whose CRL's distribution point never answers: the verification is offline|$p12/with-crl.p12 $pw|0|signed by: /CN=Quolbe Test Publisher with a CRL point|Quolbe Test Issuing CA;Quolbe Test Publisher with a CRL point;Quolbe Test Root CA"
)
# The time stamp servers: each failure named by what happened, and each
# stamp judged before it is shipped.
refused="release: the time stamp from"
authority="a time-stamp authority's must be Time Stamping alone and critical \(RFC 3161\), else Windows ignores the stamp"
stamps=(
    "a time stamp server that refuses the connection|$p12/good.p12 $pw --timestamp $dead|1|release: no time stamp server gave a time stamp that holds: $dead \(no connection: connection refused\)"
    "a time stamp server that never answers|$p12/good.p12 $pw --timestamp $silent --timestamp-timeout 2|1|release: no time stamp server gave a time stamp that holds: $silent \(no answer within 2 s\)"
    "a time stamp server that answers HTTP status 500|$p12/good.p12 $pw --timestamp ${misbehaving[error]}|1|release: the time stamp server ${misbehaving[error]} gave no time stamp: it answered HTTP status 500, Internal Server Error"
    "a time stamp server that answers garbage|$p12/good.p12 $pw --timestamp ${misbehaving[garbage]}|1|release: the time stamp server ${misbehaving[garbage]} gave no time stamp: its answer is no time stamp \(no RFC 3161 reply\)"
    "a stamp whose signer has no timeStamping use|$p12/good.p12 $pw --timestamp $no_eku --tsa-root $pki/tsa-root.pem|1|$refused $no_eku is refused: its signer, CN=Quolbe Test Time Stamp Signer without usages, has no extended key usage: $authority"
    "a stamp whose signer's timeStamping use is not critical|$p12/good.p12 $pw --timestamp $not_critical|1|$refused $not_critical is refused: its signer, CN=Quolbe Test Time Stamp Signer of a usage not critical, has the extended key usage Time Stamping, not critical: $authority"
    "a stamp of another nonce than the one sent|$p12/good.p12 $pw --timestamp $wrong_nonce --tsa-root $pki/tsa-root.pem|1|$refused $wrong_nonce is refused: its nonce, 0x[0-9A-F]+, is not 0x[0-9A-F]+, the one sent: it answers another query"
    "a time stamp from another authority|$p12/good.p12 $pw --timestamp $theirs --tsa-root $pki/tsa-root.pem|1|$refused $theirs is refused: it does not verify against .*/tsa-root.pem \(unable to get local issuer certificate\): it comes from another authority"
    "every server failing, each named|$p12/good.p12 $pw --timestamp ${misbehaving[error]} --timestamp $wrong_nonce|1|release: no time stamp server gave a time stamp that holds: ${misbehaving[error]} \(it answered HTTP status 500, Internal Server Error\); $wrong_nonce \(stamp refused: its nonce, 0x[0-9A-F]+, is not"
    "a time stamp server that never answers, then one that does|$p12/good.p12 $pw --timestamp $silent --timestamp-timeout 2 --timestamp $ours --tsa-root $pki/tsa-root.pem|0|release: the time stamp server $silent gave no time stamp: no answer within 2 s"
    "a stamp refused, then a server whose stamp holds|$p12/good.p12 $pw --timestamp $no_eku --timestamp $ours --tsa-root $pki/tsa-root.pem|0|release: time stamp: .* GMT from $ours\$"
)
case "$group" in
    options-and-pkcs12) cases=("${options_and_pkcs12[@]}") ;;
    token-and-attach) cases=("${token_and_attach[@]}") ;;
    stamps) cases=("${stamps[@]}") ;;
esac
for case in "${cases[@]}"; do
    IFS='|' read -r what arguments expected_status line carried <<<"$case"
    # Every case starts from an earlier run's signed release.
    rm -rf "$release"
    cp -r "$earlier" "$release"
    status=0 started=$EPOCHREALTIME
    read -ra words <<<"$arguments"
    run_release "$copy" "$here/case.log" "${words[@]//\{blank\}/ }" || status=$?
    took=$(awk -v a="$started" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')
    echo "-- $what: status $status in $took s: $(grep -E "^$line" "$here/case.log" || grep "^release: " "$here/case.log" | tail -n 1)"
    check "$what: status $expected_status" [ "$status" -eq "$expected_status" ]
    check "$what: it says why" grep -qE "^$line" "$here/case.log"
    if [ "$expected_status" -eq 0 ]; then
        check "$what: the signed program verifies" quietly osslsigncode verify "${verify_offline[@]}" \
            -CAfile "$pki/ca.pem" -in "$release/QuolbeChannel.exe"
        found=$(openssl pkcs7 -in "$release/QuolbeChannel.exe.pem" -print_certs -noout 2>/dev/null |
            sed -n 's/^subject=CN = //p' | sort | paste -sd';')
        carried=${carried:-"Quolbe Test Issuing CA;Quolbe Test Publisher;Quolbe Test Root CA"}
        check "$what: the signature carries its chain alone ($found)" [ "$found" = "$carried" ]
    else
        check "$what: the previous release is left as it was" diff -r "$earlier" "$release"
    fi
    check "$what: no password or PIN in the output" no_secret_in "$here/case.log"
    check "$what: no work folder is left" \
        bash -c '! compgen -G "$1/build/release-work.*" >/dev/null' - "$copy"
done

finish
