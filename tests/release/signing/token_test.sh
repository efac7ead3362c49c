#!/bin/bash
# A key on a token: SoftHSM2's, made by the test PKI, whose key was
# generated on the token and cannot leave it. release.sh signs with it
# through OpenSSL's PKCS#11 engine, the chain given without its root and
# the root apart (--root), the PIN through a file descriptor. The signed
# program verifies, its detached signature rebuilds it byte for byte, and
# the PIN is in no command line, environment or output, and opened by
# openssl and osslsigncode alone.
# Usage: token_test.sh SOURCE WORK
set -euo pipefail
# shellcheck source=SCRIPTDIR/signing_lib.sh
source "$(dirname "$0")/signing_lib.sh"
# shellcheck source=SCRIPTDIR/signing_fixtures.sh
source "$(dirname "$0")/signing_fixtures.sh"
source=$1 work=$2
pki=$work/pki
copy=$(shared_copy "$source" "$work")
here=$(mktemp -d "$work/token.XXXXXX")
trap 'rm -rf "$here"' EXIT
export SOFTHSM2_CONF=$pki/softhsm2.conf
module=/usr/lib/softhsm/libsofthsm2.so

check "the token's key cannot be extracted" bash -c 'pkcs11-tool --module "$1" --token-label quolbe \
    --login --pin "$(cat "$2")" --list-objects --type privkey 2>/dev/null |
    grep -A8 "label: *publisher" | grep -q "Access: *sensitive, always sensitive, never extractable"' \
    - "$module" "$pki/pin"

openssl x509 -in "$pki/token-leaf.pem" >"$here/chain.pem"
cat "$pki/issuing.pem" >>"$here/chain.pem"
status=0
strace -f --seccomp-bpf -qq -v -s 65536 -e trace=execve,openat -o "$here/programs.trace" \
    bash "$copy/scripts/release.sh" --pkcs11-module "$module" --key "$(cat "$pki/token-uri")" \
    --certs "$here/chain.pem" --root "$pki/ca.pem" --pin-file /dev/fd/3 \
    3<"$pki/pin" >"$here/release.log" 2>&1 || status=$?
cat "$here/release.log"
release=$copy/build/release
check "release.sh signs with the token and ends with 0" [ "$status" -eq 0 ]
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
