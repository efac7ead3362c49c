# Helpers of the signing tests, sourced by them.

failed=0
# check DESCRIPTION COMMAND...: runs COMMAND, reports it, and remembers a failure.
check() {
    if "${@:2}"; then echo "ok: $1"; else echo "FAILED: $1"; failed=1; fi
}
quietly() { "$@" >/dev/null 2>&1; }
fails() { ! "$@"; }
finish() {
    [ "$failed" -eq 0 ] && echo "all checks passed" || echo "some checks FAILED"
    exit "$failed"
}

# copy_checkout SOURCE COPY: the tree as it would be committed (tracked
# files and new ones not ignored), as scripts/release.sh sees a checkout.
copy_checkout() {
    bash "$(dirname "${BASH_SOURCE[0]}")/../copy_checkout.sh" "$@"
}

# Little-endian fields of a file at a byte offset.
u16() { od -An -tu2 -j "$2" -N2 "$1" | tr -d ' '; }
u32() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }

# flip_byte FILE OFFSET: inverts every bit of one byte.
flip_byte() {
    local byte
    byte=$(od -An -tu1 -j "$2" -N1 "$1" | tr -d ' ')
    printf "$(printf '\\%03o' $((byte ^ 0xff)))" |
        dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}

# The PE layout the tests look at, as shell variables of the caller:
# checksum_at, security_entry_at (file offsets of the header's checksum and
# of its certificate table entry), table_at and table_size (where the
# certificate table is), first_raw and raw_end (where the first section's
# raw data starts, where the last one's ends).
read_pe_layout() {
    local exe=$1 pe sections optional section i start size
    pe=$(u32 "$exe" 60)
    sections=$(u16 "$exe" $((pe + 6)))
    optional=$((pe + 24))
    checksum_at=$((optional + 64))
    # PE32: the data directories start 96 bytes in; the certificate table
    # is the fifth, and its address is a file offset.
    security_entry_at=$((optional + 96 + 4 * 8))
    table_at=$(u32 "$exe" "$security_entry_at")
    table_size=$(u32 "$exe" $((security_entry_at + 4)))
    section=$((optional + $(u16 "$exe" $((pe + 20)))))
    first_raw="" raw_end=0
    for ((i = 0; i < sections; i++, section += 40)); do
        size=$(u32 "$exe" $((section + 16)))
        start=$(u32 "$exe" $((section + 20)))
        [ "$size" -eq 0 ] && continue
        [ -z "$first_raw" ] || [ "$start" -lt "$first_raw" ] && first_raw=$start
        [ $((start + size)) -gt "$raw_end" ] && raw_end=$((start + size))
    done
    return 0
}
