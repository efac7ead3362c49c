# shellcheck shell=bash
# What made the bytes: the sources' commit where the tree is a git checkout
# of its own, the tools' versions and the Debian packages they come from.

# The source of the tree: its commit, where it is a git checkout of its own.
source_of_tree() {
    if [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$PWD" ]; then
        echo "commit $(git rev-parse HEAD)$([ -z "$(git status --porcelain)" ] ||
            echo ', with changes not committed')"
    else
        echo "not a git checkout"
    fi
}

# A release of changes not committed names a commit whose program it is not.
warn_of_changes() {
    case "$(source_of_tree)" in
        *"with changes not committed")
            warn "the checkout has changes not committed: the release is not the program of" \
                 "commit $(git rev-parse --short HEAD), though it names it; commit them first" ;;
    esac
}

record_toolchain() {
    local tool path package
    echo "source: $(source_of_tree)"
    echo "debian: $(cat /etc/debian_version)"
    for tool in i686-w64-mingw32-gcc-win32 i686-w64-mingw32-g++-win32 i686-w64-mingw32-ld \
        i686-w64-mingw32-windres cmake; do
        echo "$tool: $("$tool" --version | sed -n 1p)"
    done
    if [ "$road" = unsigned ]; then
        echo "osslsigncode: not used (the program is unsigned)"
    else
        # Its first two lines: its own version and the OpenSSL it uses.
        echo "osslsigncode: $(osslsigncode --version | sed -n '1,2p' | paste -sd' ' | tr -s ' \t' ' ')"
    fi
    dpkg-query -W -f='package: ${Package} ${Version}\n' \
        gcc-mingw-w64-i686-win32 g++-mingw-w64-i686-win32 gcc-mingw-w64-base \
        binutils-mingw-w64-i686 mingw-w64-i686-dev mingw-w64-common cmake
    [ "$road" != unsigned ] || return 0
    # The package that owns the binary that ran, however it was found: a
    # name on PATH or a path in OSSLSIGNCODE, through any links.
    path=$(readlink -f "$osslsigncode_program")
    package=$(dpkg-query -S "$path" 2>/dev/null | sed -n 's/^\([^ ,]*\): .*/\1/p' | sed -n 1p) || true
    if [ -n "$package" ]; then
        dpkg-query -W -f='package: ${Package} ${Version}\n' "$package"
    else
        echo "osslsigncode binary: $path, of no installed package (sha256 $(sha256sum "$path" | cut -d' ' -f1))"
    fi
}
