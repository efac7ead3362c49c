# shellcheck shell=bash
# The certificate chain, read as Windows and RFC 5280 read it: only the
# chain built from the leaf up to a root is judged, and each refusal names
# its certificate and its cause.

# The names of the extended key usages of a certificate, one a line.
key_usages() {
    openssl x509 -in "$1" -noout -ext extendedKeyUsage 2>/dev/null |
        sed -n '2,$s/^ *//p' | tr ',' '\n' | sed 's/^ *//'
}
# Its key usage bits, one a line; nothing when the extension is absent.
key_usage_bits() {
    openssl x509 -in "$1" -noout -ext keyUsage 2>/dev/null |
        sed -n '2,$s/^ *//p' | tr ',' '\n' | sed 's/^ *//'
}
epoch_of() { date -u -d "$1" +%s; }

# check_chain LEAF CERTIFICATES WHERE WORK
# Builds the chain of LEAF from CERTIFICATES (PEM, the file WHERE names)
# up to a root: one of --root when it is given, else one in CERTIFICATES.
# Leaves in WORK anchors.pem (the roots), chain-certificates.pem (the
# chain's certificates from CERTIFICATES, leaf first) and sets
# chain_expires and chain_expires_name (the earliest end of validity in
# the chain, as a date, and whose it is).
check_chain() {
    local leaf=$1 certificates=$2 where=$3 work=$4 lookup=(-no-CAfile) anchored_by=""
    if [ -n "$root_file" ]; then
        cp "$root_file" "$work/anchors.pem"
        anchored_by=" or in $root_file"
    else
        roots_in "$certificates" "$work/file-roots" >"$work/anchors.pem"
    fi
    [ -s "$work/anchors.pem" ] && lookup=(-CAfile "$work/anchors.pem")
    if ! openssl verify -no_check_time -show_chain -nameopt RFC2253 -no-CApath -no-CAstore \
        "${lookup[@]}" -untrusted "$certificates" "$leaf" >"$work/chain.log" 2>&1; then
        local depth subject reason
        depth=$(sed -n 's/^error [0-9]* at \([0-9]*\) depth lookup:.*/\1/p' "$work/chain.log" | sed -n 1p)
        reason=$(sed -n 's/^error [0-9]* at [0-9]* depth lookup: //p' "$work/chain.log" | sed -n 1p)
        subject=$(grep -B1 -m1 '^error [0-9]* at' "$work/chain.log" | sed -n 1p)
        case "$reason" in
            "unable to get local issuer certificate" | "unable to get issuer certificate" | \
                "self-signed certificate in certificate chain")
                [ -n "$root_file" ] && fail "no issuer found for the certificate $subject in $where or in $root_file"
                fail "no issuer found for the certificate $subject in $where, which holds no" \
                     "root it ends at: give the root with --root FILE" ;;
            *) fail "the certificate $subject in $where does not verify: $reason (depth ${depth:-0})" ;;
        esac
    fi

    # "depth=0: CN=... (untrusted)", one line a certificate of the chain.
    local subjects
    subjects=$(sed -n 's/^depth=[0-9]*: \(.*\)$/\1/p' "$work/chain.log" | sed 's/ (untrusted)$//')
    split_certificates "$certificates" "$work/given"
    split_certificates "$work/anchors.pem" "$work/anchor-list"
    : >"$work/chain-certificates.pem"
    chain_expires="" chain_expires_name=""
    local name certificate found now depth=0 earliest=""
    now=$(date -u +%s)
    while IFS= read -r name; do
        found=""
        for certificate in "$work/given"/*.pem "$work/anchor-list"/*.pem; do
            [ -e "$certificate" ] || continue
            [ "$(subject_of "$certificate")" = "$name" ] || continue
            found=$certificate
            break
        done
        [ -n "$found" ] || fail "the certificate $name of the chain was not found again in $where$anchored_by"
        judge_certificate "$found" "$depth" "$now" "$where"
        case "$found" in "$work/given"/*) cat "$found" >>"$work/chain-certificates.pem" ;; esac
        if [ -z "$earliest" ] || [ "$(epoch_of "$(not_after "$found")")" -lt "$earliest" ]; then
            earliest=$(epoch_of "$(not_after "$found")")
            chain_expires=$(not_after "$found") chain_expires_name=$name
        fi
        depth=$((depth + 1))
    done <<<"$subjects"
}

# judge_certificate FILE DEPTH NOW WHERE: its dates and usages.
judge_certificate() {
    local certificate=$1 depth=$2 now=$3 where=$4 name usages
    name=$(subject_of "$certificate")
    [ "$(epoch_of "$(not_before "$certificate")")" -le "$now" ] ||
        fail "the certificate $name is not valid before $(not_before "$certificate")"
    [ "$(epoch_of "$(not_after "$certificate")")" -gt "$now" ] ||
        fail "the certificate $name expired on $(not_after "$certificate")"
    # No extended key usage, or anyExtendedKeyUsage, leaves it unrestricted.
    usages=$(key_usages "$certificate")
    if [ -n "$usages" ] && ! grep -qxE "Code Signing|Any Extended Key Usage" <<<"$usages"; then
        [ "$depth" -gt 0 ] &&
            fail "the certificate $name in $where limits its chain to $(listed "$usages")," \
                 "which leaves out Code Signing"
        fail "the certificate $name is not for code signing: its extended key usage" \
             "($(listed "$usages")) leaves out Code Signing, and Windows refuses such a signature"
    fi
    if [ "$depth" -eq 0 ]; then
        # osslsigncode takes a leaf's anyExtendedKeyUsage as no code signing:
        # it would sign, then fail to verify what it signed.
        if grep -qx "Any Extended Key Usage" <<<"$usages" && ! grep -qx "Code Signing" <<<"$usages"; then
            fail "the certificate $name names anyExtendedKeyUsage without Code Signing:" \
                 "Windows takes it as unrestricted, but osslsigncode verifies no signature of" \
                 "it, so the release cannot be checked here; a certificate with Code Signing," \
                 "or with no extended key usage, can"
        fi
        usages=$(key_usage_bits "$certificate")
        [ -z "$usages" ] || grep -qx "Digital Signature" <<<"$usages" ||
            fail "the certificate $name may not sign: its key usage ($(listed "$usages"))" \
                 "leaves out Digital Signature"
    fi
}

# A chain that ends within 30 days, signed without a time stamp.
warn_of_early_expiry() {
    [ ${#timestamps[@]} -eq 0 ] && [ -n "$chain_expires" ] || return 0
    [ "$(epoch_of "$chain_expires")" -le $(($(date -u +%s) + 30 * 86400)) ] || return 0
    warn "the certificate $chain_expires_name expires on $chain_expires; a signature" \
         "without a time stamp stops verifying then: sign with --timestamp URL to keep it valid"
}
