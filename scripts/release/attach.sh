# shellcheck shell=bash
# --attach: a signature made elsewhere, judged by what it proves. That it
# covers the program built here holds for as long as the bytes match;
# whether Windows trusts it now depends on its certificates' dates and its
# time stamp, and is reported, not required.

# read_signature WORK: the signature of --attach as PEM in WORK/signature.pem,
# from a detached signature (PEM or DER) or a signed program. Leaves the
# roots it is checked against in WORK/anchors.pem.
read_signature() {
    local work=$1
    readable_file "the signature" "$attach"
    if [ "$(head -c 2 "$attach")" = "MZ" ]; then
        attach_kind=program
        osslsigncode extract-signature -pem -in "$attach" -out "$work/signature.pem" \
            >"$work/extract.log" 2>&1 || fail "the program $attach carries no signature"
    elif grep -q -- "-----BEGIN" "$attach"; then
        attach_kind=PEM
        cp "$attach" "$work/signature.pem"
    else
        # The DER's own bytes, wrapped as PEM: osslsigncode 2.5 attaches PEM
        # only. Its extract-signature writes the DER inside the certificate
        # table's entry: 8 bytes of header (length, revision 2.0, type
        # PKCS#7) first, and padding to 8 bytes after; openssl tells how
        # long the DER is.
        attach_kind=DER
        local skip=0 at=() length
        if [ "$(od -An -tx1 -j4 -N4 "$attach" | tr -d ' ')" = 00020200 ]; then
            skip=8 at=(-offset 8)
        fi
        length=$(openssl asn1parse -inform DER -in "$attach" "${at[@]}" 2>/dev/null |
            sed -n '1s/^ *0:d=0 *hl=\([0-9]*\) l= *\([0-9]*\) .*/\1 \2/p' || true)
        [ -n "$length" ] || length="0 $(($(stat -c %s "$attach") - skip))"
        { echo "-----BEGIN PKCS7-----"
          head -c $((skip + ${length% *} + ${length#* })) "$attach" | tail -c $((${length% *} + ${length#* })) |
              openssl base64
          echo "-----END PKCS7-----"; } >"$work/signature.pem"
    fi
    openssl pkcs7 -in "$work/signature.pem" -print_certs -out "$work/signature-certificates.pem" \
        2>"$work/openssl.log" ||
        fail "$attach is neither a signed program nor a PKCS#7 signature (PEM or DER):" \
             "$(openssl_reason "$work/openssl.log")"
    grep -q 'BEGIN CERTIFICATE' "$work/signature-certificates.pem" ||
        fail "$attach carries no certificate"
    if [ -n "$root_file" ]; then
        cp "$root_file" "$work/anchors.pem"
    else
        roots_in "$work/signature-certificates.pem" "$work/signature-roots" >"$work/anchors.pem"
        [ -s "$work/anchors.pem" ] ||
            fail "the signature $attach carries no root, and no --root was given: give the" \
                 "root its chain ends at with --root FILE"
    fi
}

# attach_and_judge UNSIGNED SIGNED WORK: attaches the signature, proves it
# covers UNSIGNED, and sets trust, what Windows makes of it now.
attach_and_judge() {
    local unsigned=$1 program=$2 work=$3 log=$3/verify-program.log digest expires
    attach_signature "$work/signature.pem" "$unsigned" "$program" "$work"
    local verified=0
    verify_program "$program" "$work" "$log" || verified=$?
    grep -q "MISMATCH" "$log" && verification_failed "$log" "the signature $attach"
    # A collision forges an MD5 or SHA-1 digest: another program would match.
    digest=$(sed -n 's/^Message digest algorithm *: *//p' "$log" | sed -n 1p)
    case "$digest" in
        SHA256 | SHA384 | SHA512) ;;
        *) fail "the signature $attach has a ${digest:-unknown} digest, weaker than SHA-256:" \
                "a collision can forge it; sign with SHA-256" ;;
    esac
    if [ "$attach_kind" = program ] && ! cmp -s "$program" "$attach"; then
        fail "$attach is not the program built here with its signature: bytes that the" \
             "signature does not cover differ (its header's checksum or what follows the signature)"
    fi

    expires=$(signer_field notAfter "$log")
    if [ "$verified" -eq 0 ]; then
        if stamp_verified "$log" && [ "$(epoch_of "$expires")" -le "$(date -u +%s)" ]; then
            trust="valid through its time stamp of $(verification_time "$log")"
        else
            trust="valid now"
        fi
    elif grep -q "certificate has expired" "$log" && valid_when_signed "$program" "$work"; then
        if stamped "$log"; then
            trust="expired on $expires, and its time stamp does not verify$([ -n "$tsa_root" ] ||
                echo ' (give its authority'"'"'s root with --tsa-root FILE)'), which Windows will not trust"
        else
            trust="expired on $expires with no time stamp, which Windows will not trust"
        fi
    else
        verification_failed "$log" "the signature $attach"
    fi
    local stamp=none
    if stamp_verified "$log"; then
        stamp=$(verification_time "$log")
    elif stamped "$log"; then
        stamp="present, not verified"
    fi
    accepted=(
        "signer: $(signer_field Subject "$log")"
        "issuer: $(signer_field Issuer "$log")"
        "digest: $digest"
        "description: $(sed -n 's/^[[:space:]]*Text description: //p' "$log" | sed -n 1p)"
        "time stamp: $stamp"
    )
}

# valid_when_signed SIGNED WORK: the signature verifies at the signing time
# it claims, or else just before its certificate expired: only the passing
# of time has made it invalid.
valid_when_signed() {
    local signed_at expired_at when
    signed_at=$(sed -n 's/^[[:space:]]*Signing time: //p' "$2/verify-program.log" | sed -n 1p)
    expired_at=$(signer_field notAfter "$2/verify-program.log")
    for when in ${signed_at:+"$(epoch_of "$signed_at")"} \
        ${expired_at:+"$(($(epoch_of "$expired_at") - 60))"}; do
        osslsigncode verify -CAfile "$2/anchors.pem" -time "$when" -in "$1" \
            >"$2/verify-when-signed.log" 2>&1 && return 0
    done
    return 1
}
