#!/bin/bash
# A copy of the checkout signs its release with a throwaway certificate
# authority's code-signing certificate. The signed program verifies with that
# authority, is the tested program with a certificate table appended outside
# its loaded image, and stops verifying when any byte of it changes.
# Usage: signed_release_test.sh SOURCE WORK TESTED_EXE
#   SOURCE      the checkout
#   WORK        the signing tests' folder: pki/ and signed/ are made here
#               and kept for the tests that use the signed release
#   TESTED_EXE  the program this build's tests drive
set -euo pipefail
source "$(dirname "$0")/signing_lib.sh"
source=$1 work=$2 tested=$3

rm -rf "$work"
bash "$(dirname "$0")/make_test_pki.sh" "$work/pki"
pki=$work/pki
copy=$work/signed/checkout
copy_checkout "$source" "$copy"

# Run under strace, which records the command line and the environment of
# every program that the run starts.
status=0
strace -f -qq -v -s 65536 -e trace=execve -o "$work/signed/programs.trace" \
    bash "$copy/scripts/release.sh" --pkcs12 "$pki/good.p12" --password-file "$pki/password" \
    >"$work/signed/release.log" 2>&1 || status=$?
cat "$work/signed/release.log"
release=$copy/build/release
exe=$release/QuolbeChannel.exe
check "release.sh signs and ends with 0" [ "$status" -eq 0 ]
check "its output says who signed" grep -qx "signed by: /CN=Quolbe Test Publisher" \
    "$work/signed/release.log"
check "the password is in no output" bash -c '! grep -qF -f "$1" "$2"' - \
    "$pki/password" "$work/signed/release.log"
check "nor in any file of build/release/" bash -c '! grep -rqF -f "$1" "$2"' - \
    "$pki/password" "$release"
check "openssl and osslsigncode were started" \
    grep -q 'execve("[^"]*/osslsigncode", \["osslsigncode", "sign"' "$work/signed/programs.trace"
check "nor in the command line or environment of any program it started" \
    bash -c '! grep -qF -f "$1" "$2"' - "$pki/password" "$work/signed/programs.trace"
for file in QuolbeChannel.exe QuolbeChannel.exe.sha256 QuolbeChannel.exe.pem toolchain.txt; do
    check "build/release/ holds $file" [ -s "$release/$file" ]
done
[ -s "$exe" ] || finish

check "the sum file checks with sha256sum -c" bash -c 'cd "$1" && sha256sum -c --quiet \
    QuolbeChannel.exe.sha256' - "$release"
check "the toolchain record names the compiler's Debian package" \
    grep -q "^package: g++-mingw-w64-i686-win32 " "$release/toolchain.txt"

# Verified with the authority alone, not with the chain release.sh had.
osslsigncode verify -CAfile "$pki/ca.pem" -in "$exe" >"$work/signed/verify.log" 2>&1 &&
    verified=0 || verified=$?
check "the signed program verifies against the test root alone" [ "$verified" -eq 0 ]
check "its digest is SHA-256" grep -q "^Message digest algorithm *: SHA256" \
    "$work/signed/verify.log"
check "its description is the program's name" \
    grep -qx $'\tText description: Tarvix Quolbe Pellwick' "$work/signed/verify.log"
osslsigncode extract-signature -pem -in "$exe" -out "$work/signed/extracted.pem" >/dev/null
check "QuolbeChannel.exe.pem is the program's signature" \
    cmp "$work/signed/extracted.pem" "$release/QuolbeChannel.exe.pem"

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
# last byte of the signature's DER, its signer's signature value. The
# table's entry holds 8 bytes of header, then the DER, whose first 4 bytes
# give its length.
digest=$(sed -n 's/^Current message digest *: \([0-9A-F]*\).*/\1/p' "$work/signed/verify.log" |
    tr 'A-F' 'a-f')
hex=$(od -An -v -tx1 "$exe" | tr -d ' \n')
prefix=${hex%%"$digest"*}
der_length=$((4 + 256 * $(od -An -tu1 -j $((table_at + 10)) -N1 "$exe") +
    $(od -An -tu1 -j $((table_at + 11)) -N1 "$exe")))
check "the signature holds the program's digest" [ ${#prefix} -lt ${#hex} -a $((${#prefix} % 2)) -eq 0 ]
# where | offset
changes=(
    "the DOS stub|64"
    "the first byte of the first section|$first_raw"
    "the last byte of the last section|$((raw_end - 1))"
    "the program's digest in the signature|$((${#prefix} / 2 + 5))"
    "the signer's signature value|$((table_at + 8 + der_length - 1))"
)
for change in "${changes[@]}"; do
    where=${change%%|*} offset=${change#*|}
    cp "$exe" "$work/signed/changed.exe"
    flip_byte "$work/signed/changed.exe" "$offset"
    check "one byte changed in $where (offset $offset) fails verification" \
        fails quietly osslsigncode verify -CAfile "$pki/ca.pem" -in "$work/signed/changed.exe"
done
rm -f "$work/signed/changed.exe"
finish
