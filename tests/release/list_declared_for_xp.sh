#!/bin/bash
# Lists what a program can import through the mingw-w64 headers set for
# Windows XP, to review against declared_after_xp.txt when the toolchain
# changes. For every function that the import libraries of kernel32, user32,
# gdi32, advapi32 and msvcrt offer, a program that takes its address is
# compiled with _WIN32_WINNT and WINVER 0x0501 and linked by the -win32
# compilers, as the shipped program is; each import it makes beyond those of
# a program that references nothing is printed as "DLL FUNCTION". msvcrt.dll
# functions that the Visual C++ 7.0 runtime (msvcr70, the one XP's msvcrt.dll
# was built from) does not export are marked "later", a hint to check, not
# a verdict; the other DLLs' functions need their documented versions.
# Takes a few minutes.
# Usage: tests/release/list_declared_for_xp.sh >declared_for_xp.txt
set -euo pipefail
lib=/usr/i686-w64-mingw32/lib
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The functions an import library imports from its DLL.
exports() {
    i686-w64-mingw32-nm "$lib/lib$1.a" 2>/dev/null |
        awk '$2 == "I" && $3 ~ /^__imp__/ { s = substr($3, 8); sub(/@[0-9]+$/, "", s); print s }' |
        sort -u
}
imports() {
    i686-w64-mingw32-objdump -p "$1" | awk '
        /^\tDLL Name: / { dll = tolower($3) }
        /^PE File Base Relocations/ { dll = "" }
        dll != "" && /^\t[0-9a-f]+\t +[0-9]+ +/ { print dll, $3 }' | sort -u
}
# Builds WORK/NAME.exe referencing NAME, or nothing when the headers do not
# declare it for XP.
build() {
    printf '#include "%s/headers.h"\nconst void *volatile sink;\nint main(void) { sink = (const void *)%s; return 0; }\n' \
        "$1" "$3" >"$1/$2.c"
    i686-w64-mingw32-gcc-win32 -w -D_WIN32_WINNT=0x0501 -DWINVER=0x0501 "$1/$2.c" -o "$1/$2.exe" \
        -ladvapi32 -luser32 -lgdi32 -lkernel32 2>/dev/null
}
probe() {
    if build "$1" "$2" "&$2"; then
        imports "$1/$2.exe" | comm -23 - "$1/empty.imports"
    fi
    rm -f "$1/$2".*
}
export -f imports build probe

for header in windows.h tlhelp32.h psapi.h aclapi.h sddl.h ntsecapi.h evntrace.h evntprov.h \
    wct.h winsafer.h wincred.h perflib.h winefs.h stdio.h stdlib.h string.h wchar.h math.h \
    process.h signal.h time.h io.h direct.h conio.h locale.h errno.h float.h malloc.h \
    mbstring.h mbctype.h sys/stat.h sys/timeb.h sys/utime.h fcntl.h ctype.h wctype.h search.h \
    setjmp.h share.h stddef.h dos.h fenv.h; do
    echo "#include <$header>"
done >"$work/headers.h"
build "$work" empty 0
imports "$work/empty.exe" >"$work/empty.imports"
exports msvcr70 >"$work/msvcr70"

for dll in kernel32 user32 gdi32 advapi32 msvcrt; do exports "$dll"; done | sort -u |
    xargs -P "$(nproc)" -I{} bash -c 'probe "$@"' _ "$work" {} | sort -u |
    while read -r dll function; do
        if [ "$dll" = msvcrt.dll ] && ! grep -qx -- "$function" "$work/msvcr70"; then
            echo "$dll $function later"
        else
            echo "$dll $function"
        fi
    done
