#!/bin/bash
# A key on a token: SoftHSM2's, made by the test's PKI, whose key was
# generated on the token and cannot leave it. release.sh signs with it
# through OpenSSL's PKCS#11 engine, the chain given without its root and
# the root apart (--root), an expired older issuing CA of the same name
# listed before the current one, the PIN through a file descriptor. The
# first time stamp server never answers: after 2 s the next is asked, and
# the token has signed once. The signed program verifies,
# carries the chain that verifies, its detached signature rebuilds it byte
# for byte, and the PIN is in no command line, environment or output, and
# opened by openssl and osslsigncode alone.
# Usage: token_test.sh SOURCE WORK
# shellcheck disable=SC2016 # the checks run by bash -c take their values as $1, $2, ...
set -euo pipefail
# shellcheck source=SCRIPTDIR/signing_lib.sh
source "$(dirname "$0")/signing_lib.sh"
# shellcheck source=SCRIPTDIR/signing_fixtures.sh
source "$(dirname "$0")/signing_fixtures.sh"
source=$1
set_up_test "$source"
export SOFTHSM2_CONF=$pki/softhsm2.conf
module=/usr/lib/softhsm/libsofthsm2.so
start_tsa "$pki" silent
silent=$tsa_url
start_tsa "$pki" tsa
ours=$tsa_url

check "the token's key cannot be extracted" bash -c 'pkcs11-tool --module "$1" --token-label quolbe \
    --login --pin "$(cat "$2")" --list-objects --type privkey 2>/dev/null |
    grep -A8 "label: *publisher" | grep -q "Access: *sensitive, always sensitive, never extractable"' \
    - "$module" "$pki/pin"

openssl x509 -in "$pki/token-leaf.pem" >"$here/chain.pem"
cat "$pki/old-issuing.pem" "$pki/issuing.pem" >>"$here/chain.pem"
status=0
strace -f -ttt --seccomp-bpf -qq -v -s 65536 -e trace=execve,openat -o "$here/programs.trace" \
    bash "$copy/scripts/release.sh" --pkcs11-module "$module" --key "$(cat "$pki/token-uri")" \
    --certs "$here/chain.pem" --root "$pki/ca.pem" --pin-file /dev/fd/3 \
    --timestamp "$silent" --timestamp "$ours" --timestamp-timeout 2 --tsa-root "$pki/tsa-root.pem" \
    3<"$pki/pin" >"$here/release.log" 2>&1 || status=$?
cat "$here/release.log"
release=$copy/build/release
check "release.sh signs with the token and ends with 0" [ "$status" -eq 0 ]
check "the server that never answers is given up after 2 s" \
    grep -qx "release: the time stamp server $silent gave no time stamp: no answer within 2 s" \
    "$here/release.log"
check "and the next one stamps it" grep -qE "^release: time stamp: .* GMT from $ours\$" "$here/release.log"
# From the stamp asked of the silent server to the one asked of the next:
# its 2 s and the start of a process, not the default 30 s. Timed from the
# trace, as the build before it takes minutes on a loaded machine.
gap=$(grep -v ' = -1 ' "$here/programs.trace" |
    awk '/ execve\("[^"]*osslsigncode", \["[^"]*osslsigncode", "add"/ { at[n++] = $2 }
        END { if (n == 2) printf "%.1f", at[1] - at[0]; else print -1 }')
check "the next server was asked 2 s after the silent one (after $gap s)" \
    awk -v gap="$gap" 'BEGIN { exit !(gap >= 2 && gap < 20) }'
signings=$(grep -v ' = -1 ' "$here/programs.trace" |
    grep -c 'execve("[^"]*osslsigncode", \["[^"]*osslsigncode", "sign"' || true)
# The processes that opened the token's files: each loaded its module.
users=$(grep -F "openat(AT_FDCWD, \"$pki/token/" "$here/programs.trace" | awk '{ print $1 }' |
    sort -u | wc -l)
echo "osslsigncode signings: $signings; processes that opened the token: $users"
check "the token signed once, and was opened twice: to check its key, to sign" \
    [ "$signings" -eq 1 -a "$users" -eq 2 ]
check "its output says who signed" \
    grep -qx "signed by: /CN=Quolbe Test Publisher on a Token" "$here/release.log"
check "the PIN is in no output" bash -c '! grep -qF -f "$1" "$2"' - "$pki/pin" "$here/release.log"
check "nor in the command line or environment of any program it started" \
    bash -c '! grep -qF -f "$1" "$2"' - "$pki/pin" "$here/programs.trace"
check "osslsigncode signed through the token's module" \
    grep -qE 'execve\("[^"]*osslsigncode", \["[^"]*osslsigncode", "sign", "-pkcs11module"' \
    "$here/programs.trace"
openers=$(secret_openers "$here/programs.trace" /dev/fd/3 "$pki/pin" | paste -sd' ')
echo "programs that opened the PIN: $openers"
check "only openssl and osslsigncode opened the PIN" [ "$openers" = "openssl osslsigncode" ]
check "the program verifies against the root alone" quietly osslsigncode verify \
    -CAfile "$pki/ca.pem" -in "$release/QuolbeChannel.exe"
carried=$(openssl pkcs7 -in "$release/QuolbeChannel.exe.pem" -print_certs -noout |
    sed -n 's/^subject=//p' | sort | paste -sd';')
echo "certificates the signature carries: $carried"
check "it carries the chain that verifies, not the older issuing CA of the same name" \
    [ "$carried" = "CN = Quolbe Test Issuing CA;CN = Quolbe Test Publisher on a Token" ]
check "of which the issuing CA is the current one" bash -c 'openssl pkcs7 -in "$1" -print_certs |
    grep -qxF "$(sed -n 2p "$2")"' - "$release/QuolbeChannel.exe.pem" "$pki/issuing.pem"

# The release again from its detached signature alone, in the same copy.
cp -r "$release" "$here/signed"
status=0
run_release "$copy" "$here/attach.log" --attach "$here/signed/QuolbeChannel.exe.pem" \
    --root "$pki/ca.pem" || status=$?
cat "$here/attach.log"
check "--attach of its signature ends with 0" [ "$status" -eq 0 ]
for file in QuolbeChannel.exe QuolbeChannel.exe.sha256 QuolbeChannel.exe.pem; do
    check "$file is rebuilt byte for byte" cmp "$here/signed/$file" "$release/$file"
done
finish
