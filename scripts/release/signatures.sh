# shellcheck shell=bash
# Reading what osslsigncode verify says of each signature of a program.
# Its exit status says only that one of them verified; a nested signature
# that fails, or a primary one that fails beside a nested one that does,
# leaves it at 0. So each signature is read from its own part of the report.

# verify_signatures PROGRAM WORK NAME [OPTION...]: osslsigncode verify of
# PROGRAM against the roots of WORK/anchors.pem and the time stamp's
# against --tsa-root (or against none: osslsigncode's default is Debian's
# CA bundle, which is no authority of Windows'), offline; the report in
# WORK/NAME.log, each signature's part in WORK/NAME/0.log, 1.log, ...
verify_signatures() {
    local program=$1 work=$2 name=$3
    shift 3
    osslsigncode verify -CAfile "$work/anchors.pem" -TSA-CAfile "${tsa_root:-/dev/null}" \
        "${verify_offline[@]}" "$@" -in "$program" >"$work/$name.log" 2>&1 || true
    rm -rf "${work:?}/$name"
    mkdir "$work/$name"
    awk -v dir="$work/$name" '/^Signature Index: [0-9]+/ { close(out); out = dir "/" $3 ".log" }
        out { print > out }' "$work/$name.log"
}

# The parts of verify_signatures' NAME, one a line, the primary first.
signature_parts() {
    local i
    for ((i = 0; ; i++)); do
        [ -e "$1/$i.log" ] || break
        echo "$1/$i.log"
    done
}

signature_verified() { grep -qx "Signature verification: ok" "$1"; }
signature_mismatch() { grep -q "MISMATCH" "$1"; }
stamp_verified() { grep -q "^Timestamp Server Signature verification: ok" "$1"; }
stamped() { grep -q "^Timestamp Server Signature verification" "$1"; }
# The time the signature is judged at: its time stamp's once that verifies.
verification_time() { sed -n 's/^Signature verification time: //p' "$1" | sed -n 1p; }
signature_digest() { sed -n 's/^Message digest algorithm *: *//p' "$1" | sed -n 1p; }
signature_description() { sed -n 's/^[[:space:]]*Text description: //p' "$1" | sed -n 1p; }
signing_time() { sed -n 's/^[[:space:]]*Signing time: //p' "$1" | sed -n 1p; }
# Why its chain did not verify: openssl's reason, e.g. "certificate has
# expired"; not the empty list of time stamp roots when --tsa-root is not
# given.
signature_error() {
    sed -n 's/^.*Verify error: //p; s/^[[:space:]]*Error: //p' "$1" |
        { grep -vx "no certificate found" || true; } | sed -n 1p
}

# A field of the certificate that made the signature of PART: Subject,
# Issuer, notBefore, notAfter.
signer_field() {
    sed -n "/^Signer.s certificate:/,\$ { s/^[[:space:]]*$1 *: //p }" "$2" | sed -n 1p
}

# osslsigncode's report of LOG for a person to read: without 2.5's hint to
# use its -t option, which this script has not.
osslsigncode_report() { grep -v 'Use the "-t" option' "$1" || true; }

# take_apart PEM FOLDER: each signature of the detached signature PEM, nested
# ones too, as signature_parts.py writes them into FOLDER: N.p7, N.value,
# N.tst.
take_apart() {
    local report=""
    mkdir -p "$2"
    sed '/^-----/d' "$1" | openssl base64 -d >"$2/signature.der"
    /usr/bin/python3 "$root/scripts/release/signature_parts.py" "$2/signature.der" "$2" \
        2>"$2/parts.log" || {
        capture report cat "$2/parts.log" || true
        fail "$report"
    }
}
