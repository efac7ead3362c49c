#!/bin/bash
# A copy of the checkout signs its release with a PKCS#12 file of the test
# PKI, the password coming through a pipe, and time-stamps it: the first
# server listed does not answer, the test's own authority does. The signed
# program verifies with the test root, stays valid through its time stamp
# after its certificate's expiry, is the tested program with a certificate
# table appended outside its loaded image, and stops verifying when any
# byte of it changes. The password is read by openssl and osslsigncode
# alone and appears nowhere else.
# Usage: signed_release_test.sh SOURCE WORK TESTED_EXE COPY
#   SOURCE      the checkout
#   WORK        the signing tests' folder, with the PKI in WORK/pki
#   TESTED_EXE  the program this build's tests drive
#   COPY        signed: a copy of its own, WORK/signed/checkout, kept for
#               the tests that use the signed release; shared: the copy the
#               other signing tests share
set -euo pipefail
# shellcheck source=SCRIPTDIR/signing_lib.sh
source "$(dirname "$0")/signing_lib.sh"
# shellcheck source=SCRIPTDIR/signing_fixtures.sh
source "$(dirname "$0")/signing_fixtures.sh"
source=$1 work=$2 tested=$3
pki=$work/pki
if [ "$4" = signed ]; then
    copy=$work/signed/checkout
    copy_checkout "$source" "$copy"
else
    copy=$(shared_copy "$source" "$work")
fi
here=$(mktemp -d "$work/signed-run.XXXXXX")
trap 'stop_tsas; rm -rf "$here"' EXIT
start_tsa "$pki" tsa
dead="http://127.0.0.1:$(closed_port)"

# Run under strace, which records the command line and the environment of
# every program that the run starts, and every file each one opens.
status=0
strace -f --seccomp-bpf -qq -v -s 65536 -e trace=execve,openat -o "$here/programs.trace" \
    bash "$copy/scripts/release.sh" --pkcs12 "$pki/good.p12" \
    --password-file <(cat "$pki/password") --timestamp "$dead" --timestamp "$tsa_url" \
    --tsa-root "$pki/tsa-root.pem" >"$here/release.log" 2>&1 || status=$?
cat "$here/release.log"
release=$copy/build/release
exe=$release/QuolbeChannel.exe
check "release.sh signs and ends with 0" [ "$status" -eq 0 ]
check "its output says who signed" grep -qx "signed by: /CN=Quolbe Test Publisher" "$here/release.log"
check "it says which server stamped it, the second" \
    grep -qE "^release: time stamp: .* GMT from $tsa_url\$" "$here/release.log"
check "the password is in no output" bash -c '! grep -qF -f "$1" "$2"' - \
    "$pki/password" "$here/release.log"
check "nor in any file of build/release/" bash -c '! grep -rqF -f "$1" "$2"' - \
    "$pki/password" "$release"
check "osslsigncode was started" \
    grep -q 'execve("[^"]*/osslsigncode", \["[^"]*osslsigncode", "sign"' "$here/programs.trace"
check "nor in the command line or environment of any program it started" \
    bash -c '! grep -qF -f "$1" "$2"' - "$pki/password" "$here/programs.trace"
mapfile -t pipes < <(grep -o '/dev/fd/[0-9]*' "$here/programs.trace" | sort -u)
openers=$(secret_openers "$here/programs.trace" "$pki/password" "${pipes[@]}" | paste -sd' ')
echo "programs that opened the password: $openers"
check "only openssl and osslsigncode opened the password" [ "$openers" = "openssl osslsigncode" ]
check "no copy of the password from the pipe is left in /dev/shm" \
    bash -c '! grep -rqsF -D skip -f "$1" /dev/shm' - "$pki/password"
for file in QuolbeChannel.exe QuolbeChannel.exe.sha256 QuolbeChannel.exe.pem toolchain.txt; do
    check "build/release/ holds $file" [ -s "$release/$file" ]
done
[ -s "$exe" ] || finish

check "the sum file checks with sha256sum -c" bash -c 'cd "$1" && sha256sum -c --quiet \
    QuolbeChannel.exe.sha256' - "$release"
check "the toolchain record names the compiler's Debian package" \
    grep -q "^package: g++-mingw-w64-i686-win32 " "$release/toolchain.txt"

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
finish
