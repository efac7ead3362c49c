#!/bin/bash
# Debian 12's own osslsigncode, 2.5-4, unpacked into build/tools/ for the
# signing tests' second run: the machines here have the 2.9 backport
# installed, which stays. Quick when it is already there.
set -euo pipefail
cd "$(dirname "$0")/.."
tools=build/tools/osslsigncode-2.5
binary=$tools/usr/bin/osslsigncode
[ -x "$binary" ] && exit 0

mkdir -p build/tools
download=$(mktemp -d build/tools/download.XXXXXX)
trap 'rm -rf "$download"' EXIT
# apt-get download writes into the current folder; its lists may need an
# update first on a fresh machine.
if ! (cd "$download" && apt-get download -q osslsigncode=2.5-4 >/dev/null 2>&1); then
    apt-get update -qq
    (cd "$download" && apt-get download -q osslsigncode=2.5-4 >/dev/null)
fi
rm -rf "$tools"
dpkg -x "$download"/osslsigncode_2.5-4_*.deb "$tools"
# Its libraries are Debian 12's: a missing one shows here, not in a test.
if ldd "$binary" | grep -q "not found"; then
    ldd "$binary" | grep "not found" >&2
    echo "fetch-osslsigncode-2.5: osslsigncode 2.5 lacks the libraries above: apt-get install them" >&2
    exit 1
fi
"$binary" --version | sed -n 1p
