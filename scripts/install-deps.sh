#!/bin/bash
# Installs what building and testing need, from Debian's packages, when any
# of it is missing. Quick when everything is there.
set -euo pipefail

packages=(
    cmake make g++ googletest
    g++-mingw-w64-i686-posix g++-mingw-w64-i686-win32 binutils-mingw-w64-i686
    wine wine32:i386 wine64 fonts-wine
    xvfb xauth x11-utils imagemagick
    clang-14 libclang-rt-14-dev clang-tidy-14 gcovr shellcheck python3-pyflakes
    openssl osslsigncode strace
    softhsm2 opensc libengine-pkcs11-openssl python3 python3-pefile
    python3-asn1crypto python3-cryptography faketime
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed"; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
fi
apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
