#!/bin/bash
# Debian 12's own osslsigncode, 2.5-4, unpacked into build/tools/ for the
# signing tests' second run, beside the installed one, which stays. It comes
# from the first of these that has it, so that a fresh checkout seldom
# downloads anything:
#   - the installed osslsigncode, when that is 2.5-4 (Debian 12 without its
#     backports): copied;
#   - the package in apt's cache (/var/cache/apt/archives), when its SHA-256
#     is the one in apt's package lists;
#   - Debian's archive, through apt-get download; a copy of the package then
#     goes into apt's cache for the next checkout ('apt-get clean' removes it).
# Quick when it is already there.
set -euo pipefail
name=fetch-osslsigncode-2.5.sh
cd "$(dirname "$0")/.."
version=2.5-4
tools=build/tools/osslsigncode-2.5
binary=$tools/usr/bin/osslsigncode
cache=/var/cache/apt/archives
package="osslsigncode_${version}_$(dpkg --print-architecture).deb"
[ -x "$binary" ] && exit 0

installed_is_wanted() {
    [ "$(dpkg-query -W -f='${Version}' osslsigncode 2>/dev/null)" = "$version" ]
}

# What is made goes into build/tools/ under another name first, and into place
# whole, so that a run cut short leaves no half of it where the tests look.
made=""
download=""
trap 'rm -rf "$made" "$download"' EXIT
start_making() {
    mkdir -p build/tools
    made=$(mktemp -d build/tools/osslsigncode.XXXXXX)
}
put_in_place() {
    rm -rf "$tools"
    mv "$made" "$tools"
}

copy_installed() {
    start_making
    mkdir -p "$made/usr/bin"
    cp /usr/bin/osslsigncode "$made/usr/bin/"
    put_in_place
}

# The package's SHA-256 as apt's lists give it; empty when they do not know it.
listed_sha256() {
    apt-cache show "osslsigncode=$version" 2>/dev/null | sed -n 's/^SHA256: //p' | head -n 1
}

cached_is_sound() {
    local listed
    [ -f "$cache/$package" ] || return 1
    listed=$(listed_sha256)
    [ -n "$listed" ] && [ "$(sha256sum <"$cache/$package" | cut -d' ' -f1)" = "$listed" ]
}

unpack() {
    start_making
    dpkg -x "$1" "$made"
    put_in_place
}

# apt-get download writes into the current folder and checks the package
# against apt's signed lists, which may need an update first on a fresh
# machine. The copy for apt's cache is moved into place whole.
download_and_unpack() {
    mkdir -p build/tools
    download=$(mktemp -d build/tools/download.XXXXXX)
    echo "$name: downloading osslsigncode $version from Debian's archive"
    if ! (cd "$download" && apt-get download -q "osslsigncode=$version" >/dev/null 2>&1); then
        apt-get update -qq
        (cd "$download" && apt-get download -q "osslsigncode=$version" >/dev/null)
    fi
    unpack "$download/$package"
    if [ -d "$cache" ] && cp "$download/$package" "$cache/.$package.$$" 2>/dev/null; then
        mv "$cache/.$package.$$" "$cache/$package"
    fi
}

# Its libraries are Debian 12's: a missing one shows here, not in a test.
check_libraries() {
    if ldd "$binary" | grep -q "not found"; then
        ldd "$binary" | grep "not found" >&2
        echo "$name: osslsigncode 2.5 lacks the libraries above: apt-get install them" >&2
        exit 1
    fi
}

if installed_is_wanted; then
    copy_installed
elif cached_is_sound; then
    unpack "$cache/$package"
else
    download_and_unpack
fi
check_libraries
# Its first line, "osslsigncode 2.5, using:", heads the list of its libraries.
placed=$("$binary" --version | sed -n '1s/, using:$//p')
echo "$name: $placed placed in $binary"
