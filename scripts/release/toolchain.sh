# shellcheck shell=bash
# What made the bytes: the sources' commit where the tree is a git checkout
# of its own, the tools' versions and the Debian packages they come from.

# The source of the tree: its commit, where it is a git checkout of its own.
source_of_tree() {
    local top="" commit="" changes=""
    capture top git rev-parse --show-toplevel 2>/dev/null || true
    if [ "$top" = "$PWD" ]; then
        capture commit git rev-parse HEAD || true
        capture changes git status --porcelain || true
        if [ -z "$changes" ]; then
            echo "commit $commit"
        else
            echo "commit $commit, with changes not committed"
        fi
    else
        echo "not a git checkout"
    fi
}

# A release of changes not committed names a commit whose program it is not.
warn_of_changes() {
    local tree_source="" commit=""
    capture tree_source source_of_tree || true
    case "$tree_source" in
        *"with changes not committed")
            capture commit git rev-parse --short HEAD || true
            warn "the checkout has changes not committed: the release is not the program of" \
                 "commit $commit, though it names it; commit them first" ;;
    esac
}

record_toolchain() {
    local tool path package text=""
    capture text source_of_tree || true
    echo "source: $text"
    capture text cat /etc/debian_version || true
    echo "debian: $text"
    for tool in i686-w64-mingw32-gcc-win32 i686-w64-mingw32-g++-win32 i686-w64-mingw32-ld \
        i686-w64-mingw32-windres cmake; do
        capture text first_line "$tool" --version || true
        echo "$tool: $text"
    done
    if [ "$road" = unsigned ]; then
        echo "osslsigncode: not used (the program is unsigned)"
    else
        # Its first two lines: its own version and the OpenSSL it uses.
        capture text osslsigncode_versions || true
        echo "osslsigncode: $text"
    fi
    dpkg-query -W -f='package: ${Package} ${Version}\n' \
        gcc-mingw-w64-i686-win32 g++-mingw-w64-i686-win32 gcc-mingw-w64-base \
        binutils-mingw-w64-i686 mingw-w64-i686-dev mingw-w64-common cmake
    [ "$road" != unsigned ] || return 0
    # The package that owns the binary that ran, however it was found: a
    # name on PATH or a path in OSSLSIGNCODE, through any links.
    capture path readlink -f "$osslsigncode_program"
    capture package package_of "$path" || true
    if [ -n "$package" ]; then
        dpkg-query -W -f='package: ${Package} ${Version}\n' "$package"
    else
        capture text sha256_of "$path" || true
        echo "osslsigncode binary: $path, of no installed package (sha256 $text)"
    fi
}

osslsigncode_versions() { osslsigncode --version | sed -n '1,2p' | paste -sd' ' | tr -s ' \t' ' '; }
package_of() { dpkg-query -S "$1" 2>/dev/null | sed -n 's/^\([^ ,]*\): .*/\1/p' | sed -n 1p; }
sha256_of() { sha256sum "$1" | cut -d' ' -f1; }
