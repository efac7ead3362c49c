# shellcheck shell=bash
# What made the bytes: the sources' commit where the tree is a git checkout
# of its own, the tools' versions and the Debian packages they come from.
record_toolchain() {
    local tool
    if [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$PWD" ]; then
        echo "source: commit $(git rev-parse HEAD)$([ -z "$(git status --porcelain)" ] ||
            echo ', with changes not committed')"
    else
        echo "source: not a git checkout"
    fi
    echo "debian: $(cat /etc/debian_version)"
    for tool in i686-w64-mingw32-gcc-win32 i686-w64-mingw32-g++-win32 i686-w64-mingw32-ld \
        i686-w64-mingw32-windres cmake; do
        echo "$tool: $("$tool" --version | sed -n 1p)"
    done
    # Its first two lines: its own version and the OpenSSL it uses.
    echo "osslsigncode: $(osslsigncode --version | sed -n '1,2p' | paste -sd' ' | tr -s ' \t' ' ')"
    dpkg-query -W -f='package: ${Package} ${Version}\n' \
        gcc-mingw-w64-i686-win32 g++-mingw-w64-i686-win32 gcc-mingw-w64-base \
        binutils-mingw-w64-i686 mingw-w64-i686-dev mingw-w64-common cmake
    # The package's only when it is the package's binary that ran.
    if [ "$(readlink -f "$osslsigncode_binary")" = /usr/bin/osslsigncode ]; then
        dpkg-query -W -f='package: ${Package} ${Version}\n' osslsigncode
    else
        echo "osslsigncode binary: $osslsigncode_binary"
    fi
}
