#!/bin/bash
# A copy of the checkout signs its release with a PKCS#12 file of the test
# PKI, the password coming through a pipe, and time-stamps it: of the three
# servers listed, the first refuses the connection and the second never
# answers, the test's own authority does; the program is signed once all
# the same. The signed program verifies with the test root, stays valid
# through its time stamp after its certificate's expiry, carries only its
# chain, keeps the unsigned program's mode, is the tested program with a
# certificate table appended outside its loaded image, and stops verifying
# when any byte of it changes. The password is read by openssl and
# osslsigncode alone and appears nowhere else; its copy from the pipe is
# made in the run's secret folder and removed.
# Usage: signed_release_test.sh SOURCE WORK TESTED_EXE KEEP
#   SOURCE      the checkout
#   WORK        the signing tests' folder
#   TESTED_EXE  the program this build's tests drive
#   KEEP        signed: the signed release is kept for the tests that use
#               it, in WORK/signed/checkout/build/release, with the roots
#               it verifies against in WORK/signed/roots; own: it is not
# shellcheck disable=SC2016 # the checks run by bash -c take their values as $1, $2, ...
set -euo pipefail
# shellcheck source=SCRIPTDIR/signing_lib.sh
source "$(dirname "$0")/signing_lib.sh"
# shellcheck source=SCRIPTDIR/signing_fixtures.sh
source "$(dirname "$0")/signing_fixtures.sh"
source=$1 work=$2 tested=$3 keep=$4
kept=$work/signed
# An earlier run's release goes first: the tests that use it run only on
# this run's.
[ "$keep" != signed ] || rm -rf "$kept"
make_pki
copy=$run/checkout
copy_checkout "$source" "$copy"
here=$run/scratch
mkdir "$here"
trap 'stop_tsas' EXIT
start_tsa "$pki" tsa
ours=$tsa_url
start_tsa "$pki" silent
silent=$tsa_url
dead="http://127.0.0.1:$(closed_port)"

# Run under strace, which records the command line and the environment of
# every program that the run starts, and every file each one opens.
status=0
strace -f --seccomp-bpf -qq -v -s 65536 -e trace=execve,openat -o "$here/programs.trace" \
    bash "$copy/scripts/release.sh" --pkcs12 "$pki/good.p12" \
    --password-file <(cat "$pki/password") --timestamp "$dead" --timestamp "$silent" \
    --timestamp "$ours" --timestamp-timeout 2 --tsa-root "$pki/tsa-root.pem" \
    >"$here/release.log" 2>&1 || status=$?
cat "$here/release.log"
release=$copy/build/release
exe=$release/QuolbeChannel.exe
check "release.sh signs and ends with 0" [ "$status" -eq 0 ]
check "its output says who signed" grep -qx "signed by: /CN=Quolbe Test Publisher" "$here/release.log"
check "it says which server stamped it, the third" \
    grep -qE "^release: time stamp: .* GMT from $ours\$" "$here/release.log"
check "it says the first refused the connection" \
    grep -qx "release: the time stamp server $dead gave no time stamp: no connection: connection refused" \
    "$here/release.log"
check "and the second did not answer within 2 s" \
    grep -qx "release: the time stamp server $silent gave no time stamp: no answer within 2 s" \
    "$here/release.log"
check "the password is in no output" bash -c '! grep -qF -f "$1" "$2"' - \
    "$pki/password" "$here/release.log"
check "nor in any file of build/release/" bash -c '! grep -rqF -f "$1" "$2"' - \
    "$pki/password" "$release"
check "osslsigncode was started" \
    grep -q 'execve("[^"]*/osslsigncode", \["[^"]*osslsigncode", "sign"' "$here/programs.trace"
check "nor in the command line or environment of any program it started" \
    bash -c '! grep -qF -f "$1" "$2"' - "$pki/password" "$here/programs.trace"
# The pipe, as release.sh was given it.
pipe=$(grep -m1 -o '"--password-file", "/dev/fd/[0-9]*"' "$here/programs.trace" |
    sed 's/.*"\(\/dev\/fd\/[0-9]*\)"$/\1/')
openers=$(secret_openers "$here/programs.trace" "$pki/password" "$pipe" | paste -sd' ')
echo "programs that opened the password: $openers"
check "only openssl and osslsigncode opened the password" [ "$openers" = "openssl osslsigncode" ]
# Each execve that ran osslsigncode: not the tries of timeout's search of PATH.
signings=$(grep -v ' = -1 ' "$here/programs.trace" |
    grep -c 'execve("[^"]*/osslsigncode", \["[^"]*osslsigncode", "sign"' || true)
stampings=$(grep -v ' = -1 ' "$here/programs.trace" |
    grep -c 'execve("[^"]*/osslsigncode", \["[^"]*osslsigncode", "add", "-ts"' || true)
echo "osslsigncode runs: $signings of sign, $stampings of add"
ran=$(grep -v ' = -1 ' "$here/programs.trace" | grep -oE 'execve\("[^"]*/osslsigncode"' | sort -u |
    sed 's/^execve("\(.*\)"$/\1/' | paste -sd' ')
check "every osslsigncode it ran is the one it was pointed at ($ran)" \
    [ "$ran" = "$(readlink -f "$(type -P "${OSSLSIGNCODE:-osslsigncode}")")" ]
check "it signed once, though two servers gave no time stamp" [ "$signings" -eq 1 ]
check "and asked each of the three servers once" [ "$stampings" -eq 3 ]
copies=$(grep -oE "openat\(AT_FDCWD, \"$QUOLBE_SECRET_DIR/release-secret\.[A-Za-z0-9]+/password\", [^)]*O_CREAT" \
    "$here/programs.trace" | sed 's/^openat(AT_FDCWD, "\([^"]*\)".*/\1/' | sort -u)
echo "copies of the password from the pipe: ${copies:-none}"
check "the password from the pipe was copied into the run's secret folder, in memory" \
    [ "$(grep -c . <<<"$copies")" -eq 1 ]
check "and the copy is gone" \
    bash -c '[ ! -e "$1" ] && [ -z "$(ls -A "$2")" ]' - "$copies" "$QUOLBE_SECRET_DIR"
for file in QuolbeChannel.exe QuolbeChannel.exe.sha256 QuolbeChannel.exe.pem toolchain.txt; do
    check "build/release/ holds $file" [ -s "$release/$file" ]
done
[ -s "$exe" ] || finish

check "the sum file checks with sha256sum -c" bash -c 'cd "$1" && sha256sum -c --quiet \
    QuolbeChannel.exe.sha256' - "$release"
check "the toolchain record names the compiler's Debian package" \
    grep -q "^package: g++-mingw-w64-i686-win32 " "$release/toolchain.txt"
if [ -z "${OSSLSIGNCODE:-}" ]; then
    record="package: osslsigncode $(dpkg-query -W -f='${Version}' osslsigncode)"
else
    record="osslsigncode binary: $OSSLSIGNCODE, of no installed package (sha256 $(sha256sum "$OSSLSIGNCODE" | cut -d' ' -f1))"
fi
check "and the osslsigncode that signed: $record" grep -qxF "$record" "$release/toolchain.txt"
modes="$(stat -c %a "$tested") $(stat -c %a "$exe")"
check "the signed program keeps the unsigned one's mode (modes: $modes)" \
    [ "$(stat -c %a "$exe")" = "$(stat -c %a "$tested")" ]
carried=$(openssl pkcs7 -in "$exe.pem" -print_certs -noout | sed -n 's/^subject=//p' | sort |
    paste -sd';')
echo "certificates the signature carries: $carried"
check "it carries the signer's chain" \
    [ "$carried" = "CN = Quolbe Test Issuing CA;CN = Quolbe Test Publisher;CN = Quolbe Test Root CA" ]

# Verified with the roots alone, not with the chain release.sh had.
osslsigncode verify -CAfile "$pki/ca.pem" -TSA-CAfile "$pki/tsa-root.pem" -in "$exe" \
    >"$here/verify.log" 2>&1 && verified=0 || verified=$?
check "the signed program verifies against the test root" [ "$verified" -eq 0 ]
check "its digest is SHA-256" grep -q "^Message digest algorithm *: SHA256" "$here/verify.log"
check "its description is the program's name" \
    grep -qx $'\tText description: Tarvix Quolbe Pellwick' "$here/verify.log"
check "its time stamp verifies against the authority's root" \
    grep -q "^Timestamp Server Signature verification: ok" "$here/verify.log"
osslsigncode extract-signature -pem -in "$exe" -out "$here/extracted.pem" >/dev/null
check "QuolbeChannel.exe.pem is the program's signature" cmp "$here/extracted.pem" "$exe.pem"

# A day after the certificate's expiry the signature is judged at its time
# stamp; without the authority's root it is judged at that day, and fails.
expiry=$(date -u -d "$(openssl x509 -in "$pki/signer.pem" -noout -enddate | sed 's/^notAfter=//')" +%s)
stamp=$(sed -n 's/^Signature verification time: //p' "$here/verify.log")
check "after the expiry it still verifies, at its time stamp ($stamp)" \
    bash -c 'osslsigncode verify -CAfile "$1" -TSA-CAfile "$2" -time "$3" -in "$4" 2>&1 |
        grep -qx "Signature verification time: $5"' - "$pki/ca.pem" "$pki/tsa-root.pem" \
    $((expiry + 86400)) "$exe" "$stamp"
check "but not with a stamp left unchecked" fails quietly osslsigncode verify \
    -CAfile "$pki/ca.pem" -time $((expiry + 86400)) -in "$exe"

# The certificate table is not mapped: it starts at or after the end of the
# last section's raw data and ends the file, so the loader never reads it.
read_pe_layout "$exe"
size=$(stat -c %s "$exe")
unsigned_size=$(stat -c %s "$tested")
echo "sizes: unsigned $unsigned_size bytes, signed $size bytes (table of $table_size at $table_at)"
check "there is a certificate table" [ "$table_size" -gt 0 ]
check "it lies past the last section's raw data ($raw_end)" [ "$table_at" -ge "$raw_end" ]
check "it ends the file, on an 8-byte boundary" \
    [ $((table_at + table_size)) -eq "$size" -a $((table_at % 8)) -eq 0 ]

# Signing changed only the header's checksum and certificate table entry:
# the code and resources are those of the program the tests drive.
changed=$({ cmp -l "$tested" "$exe" 2>/dev/null || true; } | awk -v c="$checksum_at" -v s="$security_entry_at" \
    '{ at = $1 - 1 } at < c || (at >= c + 4 && at < s) || at >= s + 8 { n++ } END { print n + 0 }')
check "the signed program is the tested one but for the checksum and table entry" \
    [ "$changed" -eq 0 ]
check "what follows the tested program's bytes is padding and the table" \
    [ "$table_at" -ge "$unsigned_size" -a "$table_at" -lt $((unsigned_size + 8)) ]

# One changed byte anywhere that the signature covers fails verification.
# Not every byte of the certificate table is covered (its padding, the
# copies of certificates the verifier has itself): the two there are the
# program's digest that the signature signs, found by its value, and the
# last byte of the signer's signature value, which the time stamp follows,
# found from the DER's outline. The table's entry holds 8 bytes of header,
# then the DER.
digest=$(sed -n 's/^Current message digest *: \([0-9A-F]*\).*/\1/p' "$here/verify.log" |
    tr 'A-F' 'a-f')
hex=$(od -An -v -tx1 "$exe" | tr -d ' \n')
prefix=${hex%%"$digest"*}
check "the signature holds the program's digest" [ ${#prefix} -lt ${#hex} -a $((${#prefix} % 2)) -eq 0 ]
# The signer's signature: the OCTET STRING of the signer info (depth 5:
# content info, [0], signed data, signer infos, signer info).
# The DER of the PEM signature (osslsigncode 2.5 extracts DER with the
# table entry's header).
sed '1d;$d' "$exe.pem" | openssl base64 -d >"$here/signature.der"
openssl asn1parse -inform DER -in "$here/signature.der" >"$here/signature.outline"
signature_value=$(sed -n 's/^ *\([0-9]*\):d=5 *hl=\([0-9]*\) l= *\([0-9]*\) prim: OCTET STRING.*/\1 \2 \3/p' \
    "$here/signature.outline" | sed -n 1p)
check "the signer's signature value is in the outline" [ -n "$signature_value" ]
read -r value_at value_header value_length <<<"${signature_value:-0 0 0}"
# where | offset
changes=(
    "the DOS stub|64"
    "the first byte of the first section|$first_raw"
    "the last byte of the last section|$((raw_end - 1))"
    "the program's digest in the signature|$((${#prefix} / 2 + 5))"
    "the signer's signature value|$((table_at + 8 + value_at + value_header + value_length - 1))"
)
for change in "${changes[@]}"; do
    where=${change%%|*} offset=${change#*|}
    cp "$exe" "$here/changed.exe"
    flip_byte "$here/changed.exe" "$offset"
    check "one byte changed in $where (offset $offset) fails verification" \
        fails quietly osslsigncode verify -CAfile "$pki/ca.pem" -TSA-CAfile "$pki/tsa-root.pem" \
        -in "$here/changed.exe"
done

# Kept: the signed release, and the roots it verifies against; no key.
if [ "$keep" = signed ]; then
    mkdir -p "$kept/checkout/build" "$kept/roots"
    mv "$release" "$kept/checkout/build/release"
    cp "$pki/ca.pem" "$pki/tsa-root.pem" "$kept/roots/"
    echo "kept for the tests that use it: $kept/checkout/build/release"
fi
finish
