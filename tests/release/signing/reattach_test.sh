#!/bin/bash
# Another copy of the checkout, in a folder of another name and depth,
# rebuilds the signed release from its detached signature alone: the same
# program, sum and signature, byte for byte.
# Usage: reattach_test.sh SOURCE WORK (WORK as signed_release_test.sh left it)
set -euo pipefail
source "$(dirname "$0")/signing_lib.sh"
source=$1 work=$2
signed=$work/signed/checkout/build/release
copy=$work/elsewhere/a-folder-of-another-depth/checkout
copy_checkout "$source" "$copy"

status=0
bash "$copy/scripts/release.sh" --attach "$signed/QuolbeChannel.exe.pem" \
    >"$work/elsewhere/release.log" 2>&1 || status=$?
cat "$work/elsewhere/release.log"
rebuilt=$copy/build/release
check "release.sh --attach ends with 0" [ "$status" -eq 0 ]
for file in QuolbeChannel.exe QuolbeChannel.exe.sha256 QuolbeChannel.exe.pem; do
    check "$file is the signed release's, byte for byte" cmp "$signed/$file" "$rebuilt/$file"
done
check "the toolchain records agree" cmp "$signed/toolchain.txt" "$rebuilt/toolchain.txt"
check "the sum file checks with sha256sum -c" bash -c 'cd "$1" && sha256sum -c --quiet \
    QuolbeChannel.exe.sha256' - "$rebuilt"
check "the rebuilt program verifies against the test root" \
    quietly osslsigncode verify -CAfile "$work/pki/ca.pem" -in "$rebuilt/QuolbeChannel.exe"
rm -rf "$work/elsewhere"
finish
