# shellcheck shell=bash
# --attach: a signature made elsewhere, judged by what it proves. That it
# covers the program built here holds for as long as the bytes match;
# whether Windows trusts it now depends on the roots given (--root), its
# certificates' dates and its time stamp, and is reported for each
# signature, nested ones too, and required with --require-trust.

# read_signature WORK: the signature of --attach as PEM in WORK/signature.pem,
# from a detached signature (PEM or DER) or a signed program. Leaves the
# roots it is checked against in WORK/anchors.pem: those of --root, or
# else the ones it carries, which prove that it is whole but not who
# signed.
read_signature() {
    local work=$1 start="" reason=""
    readable_file "the signature" "$attach"
    capture start head -c 2 "$attach" || true
    if [ "$start" = "MZ" ]; then
        attach_kind=program
        if ! osslsigncode extract-signature -pem -in "$attach" -out "$work/signature.pem" \
            >"$work/extract.log" 2>&1; then
            grep -qE "not at the end of the file|not at end of file" "$work/extract.log" &&
                fail "the program $attach has bytes after its signature: a signed program" \
                     "ends with it, so they were added after signing; take the program as it" \
                     "was published"
            fail "the program $attach carries no signature"
        fi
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
        local skip=0 at=() length header="" size
        capture header table_header "$attach" || true
        if [ "$header" = 00020200 ]; then
            skip=8 at=(-offset 8)
        fi
        capture length der_length "$attach" "${at[@]}"
        if [ -z "$length" ]; then
            capture size stat -c %s "$attach"
            length="0 $((size - skip))"
        fi
        { echo "-----BEGIN PKCS7-----"
          head -c $((skip + ${length% *} + ${length#* })) "$attach" | tail -c $((${length% *} + ${length#* })) |
              openssl base64
          echo "-----END PKCS7-----"; } >"$work/signature.pem"
    fi
    if ! openssl pkcs7 -in "$work/signature.pem" -print_certs -out "$work/signature-certificates.pem" \
        2>"$work/openssl.log"; then
        capture reason openssl_reason "$work/openssl.log" || true
        fail "$attach is neither a signed program nor a PKCS#7 signature (PEM or DER):" \
             "$reason"
    fi
    grep -q 'BEGIN CERTIFICATE' "$work/signature-certificates.pem" ||
        fail "$attach carries no certificate"
    if [ -n "$root_file" ]; then
        cp "$root_file" "$work/anchors.pem"
    else
        roots_in "$work/signature-certificates.pem" "$work/signature-roots" >"$work/anchors.pem"
        [ -s "$work/anchors.pem" ] ||
            fail "the signature $attach carries no root, and no --root was given: its signer" \
                 "cannot be checked without one; give the roots you trust with --root FILE"
    fi
    # Every signature's certificates, nested ones' too, and the issuers among
    # them that verify, which osslsigncode is to take first.
    take_apart "$work/signature.pem" "$work/parts"
    local part
    for part in "$work/parts"/[0-9]*.p7; do
        openssl pkcs7 -inform DER -in "$part" -print_certs 2>/dev/null
    done >"$work/carried-certificates.pem"
    issuers_that_verify "$work/carried-certificates.pem" "$work/anchors.pem" >>"$work/anchors.pem"
}

# The bytes of FILE where a certificate table's entry has its revision and
# type, in hex.
table_header() { od -An -tx1 -j4 -N4 "$1" | tr -d ' '; }

# der_length FILE [OPTION...]: the lengths of the DER's header and of its
# content, as openssl asn1parse reads them; nothing when it reads none.
der_length() {
    openssl asn1parse -inform DER -in "$1" "${@:2}" 2>/dev/null |
        sed -n '1s/^ *0:d=0 *hl=\([0-9]*\) l= *\([0-9]*\) .*/\1 \2/p' || true
}

# attach_and_judge UNSIGNED SIGNED WORK: attaches the signature, proves that
# every signature in it covers UNSIGNED, judges each, and sets accepted,
# the lines to print.
attach_and_judge() {
    local unsigned=$1 program=$2 work=$3 part parts=() number=0 untrusted=() name list=""
    attach_signature "$work/signature.pem" "$unsigned" "$program" "$work"
    verify_signatures "$program" "$work" verify-program
    capture_lines parts signature_parts "$work/verify-program"
    [ ${#parts[@]} -gt 0 ] || verification_failed "$work/verify-program.log" "the signature $attach"
    for part in "${parts[@]}"; do
        ! signature_mismatch "$part" || verification_failed "$part" "the signature $attach"
    done
    if [ "$attach_kind" = program ] && ! cmp -s "$program" "$attach"; then
        fail "$attach is not the program built here with its signature: bytes that the" \
             "signature does not cover differ (its header's checksum or what follows the signature)"
    fi
    accepted=()
    for part in "${parts[@]}"; do
        judge_signature "$part" "$number" "$work"
        if [ "$number" -eq 0 ]; then
            accepted+=("${judged[@]}")
        else
            accepted+=("nested signature $number:" "${judged[@]/#/  }")
        fi
        case "$trust" in
            valid*) ;;
            *) capture name signature_name "$number"
               untrusted+=("$name: $trust") ;;
        esac
        number=$((number + 1))
    done
    [ -z "$require_trust" ] || [ ${#untrusted[@]} -eq 0 ] || {
        capture list joined "${untrusted[@]}" || true
        fail "not every signature of $attach is trusted now, and --require-trust asks for it:" \
             "$list"
    }
}

signature_name() {
    if [ "$1" -eq 0 ]; then echo "the signature $attach"; else echo "the nested signature $1 of $attach"; fi
}

# judge_signature PART NUMBER WORK: refuses a weak digest, another
# description, a time stamp whose signer is no time-stamp authority (as
# Windows, which ignores such a stamp, judges it) or one that --tsa-root
# does not verify; sets trust,
# what Windows makes of it now, and judged, its lines to print.
judge_signature() {
    local part=$1 number=$2 work=$3 name digest description expires stamp=none signer issuer
    capture name signature_name "$number"
    # A collision forges an MD5 or SHA-1 digest: another program would match.
    capture digest signature_digest "$part"
    case "$digest" in
        SHA256 | SHA384 | SHA512) ;;
        *) fail "$name has a ${digest:-unknown} digest, weaker than SHA-256:" \
                "a collision can forge it; sign with SHA-256" ;;
    esac
    capture description signature_description "$part"
    if [ -z "$description" ]; then
        fail "$name carries no description: the elevation prompt would show the file's name" \
             "where it shows \"$signed_description\"; sign with that description"
    elif [ "$description" != "$signed_description" ]; then
        fail "$name describes the program as \"$description\": the elevation prompt would" \
             "show that as its name, not \"$signed_description\"; sign with that description"
    fi
    local refused
    if [ -e "$work/parts/$number.tst" ]; then
        capture refused stamp_signer_refusal "$work/parts/$number.tst" "$work/parts"
        [ -z "$refused" ] || fail "the time stamp of $name is refused: $refused"
    fi
    if stamped "$part" && [ -n "$tsa_root" ] && ! stamp_verified "$part"; then
        fail "the time stamp of $name does not verify against $tsa_root: it comes from" \
             "another authority, or it is damaged"
    fi
    if stamp_verified "$part"; then
        capture stamp verification_time "$part"
    elif stamped "$part"; then
        stamp="present, not checked (give its authority's root with --tsa-root FILE)"
    fi
    capture expires signer_field notAfter "$part"
    trust_of "$part" "$number" "$work" "$name"
    capture signer signer_field Subject "$part"
    capture issuer signer_field Issuer "$part"
    judged=(
        "signer: $signer"
        "issuer: $issuer"
        "digest: $digest"
        "description: $description"
        "time stamp: $stamp"
        "trust: $trust"
    )
}

# trust_of PART NUMBER WORK NAME: sets trust. A signature that does not
# verify now must verify at the time it was made, or just inside its
# certificate's dates: only the passing of time may have made it invalid.
trust_of() {
    local part=$1 number=$2 work=$3 name=$4 error stamp_time now="" ends=""
    if signature_verified "$part"; then
        capture now date -u +%s || true
        if stamp_verified "$part" && date_is "$expires" -le "$now"; then
            capture stamp_time verification_time "$part"
            trust="valid through its time stamp of $stamp_time"
        else
            trust="valid now"
        fi
    else
        capture error signature_error "$part"
        case "$error" in
            "certificate has expired")
                capture ends epoch_of "$expires" || true
                valid_when_signed "$part" "$number" "$work" "$((ends - 60))" ||
                    verification_failed "$part" "$name"
                if stamp_verified "$part"; then
                    capture stamp_time verification_time "$part"
                    trust="expired on $expires, earlier than its time stamp of $stamp_time, which Windows will not trust"
                elif stamped "$part"; then
                    trust="expired on $expires; its time stamp is not checked, and only a stamp from before then keeps it valid"
                else
                    trust="expired on $expires with no time stamp, which Windows will not trust"
                fi ;;
            "certificate is not yet valid")
                local begins starts=""
                capture begins signer_field notBefore "$part"
                capture starts epoch_of "$begins" || true
                valid_when_signed "$part" "$number" "$work" "$((starts + 60))" ||
                    verification_failed "$part" "$name"
                trust="not valid before $begins, which Windows will not trust until then" ;;
            "unable to get local issuer certificate" | "unable to get issuer certificate" | \
                "self-signed certificate" | "self-signed certificate in certificate chain")
                osslsigncode_report "$part" >&2
                fail "the chain of $name does not end at a root of ${root_file:-the signature}" \
                     "($error): it is not signed for the roots given (osslsigncode's report is above)" ;;
            *) verification_failed "$part" "$name" ;;
        esac
    fi
    # The roots that a signature carries prove that it is whole, not who made it.
    [ -n "$root_file" ] ||
        trust="not checked: no --root was given, so its signer is unverified (give the roots you trust with --root FILE)"
}

# valid_when_signed PART NUMBER WORK WHEN: the signature verifies at its
# signing time, or else at WHEN (an epoch). Its time stamp is left aside:
# it would set the time.
valid_when_signed() {
    local part=$1 number=$2 work=$3 signed_at when times=()
    capture signed_at signing_time "$part"
    if [ -n "$signed_at" ]; then
        capture when epoch_of "$signed_at" || true
        times=("$when")
    fi
    for when in "${times[@]}" "$4"; do
        (tsa_root="" && verify_signatures "$program" "$work" verify-when-signed -time "$when")
        signature_verified "$work/verify-when-signed/$number.log" && return 0
    done
    return 1
}
