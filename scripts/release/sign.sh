# shellcheck shell=bash
# Signing and what is checked of the signature right after: that it
# verifies, and that its time stamp verifies against --tsa-root.

# The signature's description, which the elevation prompt shows as the
# program's name: AppName in channel/shared_constants.h.
signed_description="Tarvix Quolbe Pellwick"

# sign_program UNSIGNED SIGNED WORK: with a time stamp from the first
# server of --timestamp that answers, tried here one by one, as not every
# osslsigncode says which of several answered; sets stamped_by.
sign_program() {
    local command=(osslsigncode sign) url
    case "$road" in
        pkcs12) command+=(-pkcs12 "$pkcs12") ;;
        token) command+=(-pkcs11module "$pkcs11_module" -certs "$3/chain-certificates.pem"
                         -key "$key_uri") ;;
    esac
    command+=(-readpass "$secret" -h sha256 -n "$signed_description")
    stamped_by=""
    if [ ${#timestamps[@]} -eq 0 ]; then
        run_signing "$1" "$2" "$3" "${command[@]}" || signing_failed "$3"
        return
    fi
    for url in "${timestamps[@]}"; do
        say "signing, with a time stamp from $url"
        if run_signing "$1" "$2" "$3" "${command[@]}" -ts "$url"; then
            stamped_by=$url
            return
        fi
        grep -qE "timestamping failed|HTTP failure|Failed to get data" "$3/sign.log" ||
            signing_failed "$3"
        say "the time stamp server $url did not answer"
    done
    cat "$3/sign.log" >&2
    fail "no time stamp server answered: ${timestamps[*]} (osslsigncode's last report is above)"
}

# run_signing UNSIGNED SIGNED WORK COMMAND...
run_signing() {
    local unsigned=$1 signed=$2 work=$3
    shift 3
    rm -f "$signed"
    "$@" -in "$unsigned" -out "$signed" </dev/null >"$work/sign.log" 2>&1 && return 0
    rm -f "$signed"
    return 1
}

signing_failed() {
    cat "$1/sign.log" >&2
    [ "$road" = pkcs12 ] && grep -qiE "PKCS#?12|password" "$1/sign.log" &&
        fail "osslsigncode could not open $pkcs12 with the password in $password_file:" \
             "the file must hold the password alone, on one line"
    fail "osslsigncode could not sign the program (its report is above)"
}

# verify_program SIGNED WORK LOG: the signature, its digest of the program
# and its chain up to a root of anchors.pem; the time stamp too against
# --tsa-root.
verify_program() {
    local command=(osslsigncode verify -CAfile "$2/anchors.pem")
    [ -z "$tsa_root" ] || command+=(-TSA-CAfile "$tsa_root")
    "${command[@]}" -in "$1" >"$3" 2>&1
}

# Reports why the verification in LOG failed, then fails.
verification_failed() {
    local log=$1 what=$2
    if grep -q "MISMATCH" "$log"; then
        { echo "The toolchain here:"; record_toolchain | sed 's/^/    /'; } >&2
        fail "$what does not belong to the program built here: it signs other bytes" \
             "(other sources, or another toolchain: compare the release's toolchain.txt" \
             "with the toolchain here, above)"
    fi
    cat "$log" >&2
    fail "$what does not verify (osslsigncode's report is above)"
}

stamp_verified() { grep -q "^Timestamp Server Signature verification: ok" "$1"; }
stamped() { grep -q "^Timestamp Server Signature verification" "$1"; }
# The time the signature is judged at: its time stamp's once that verifies.
verification_time() { sed -n 's/^Signature verification time: //p' "$1" | sed -n 1p; }

# check_signed SIGNED WORK: after signing, the signature verifies, and a
# time stamp verifies against --tsa-root.
check_signed() {
    verify_program "$1" "$2" "$2/verify-program.log" ||
        verification_failed "$2/verify-program.log" "the signed program"
    [ ${#timestamps[@]} -gt 0 ] || return 0
    if [ -z "$tsa_root" ]; then
        warn "the time stamp from $stamped_by is not checked: give its authority's root" \
             "with --tsa-root FILE"
    elif ! stamp_verified "$2/verify-program.log"; then
        grep -i "error" "$2/verify-program.log" >&2 || true
        fail "the time stamp from $stamped_by does not verify against $tsa_root:" \
             "it comes from another authority, or it is damaged"
    else
        say "time stamp: $(verification_time "$2/verify-program.log") from $stamped_by"
    fi
}

# extract_signature SIGNED WORK: SIGNED.pem, the detached signature.
extract_signature() {
    osslsigncode extract-signature -pem -in "$1" -out "$1.pem" >"$2/extract.log" 2>&1 ||
        { cat "$2/extract.log" >&2; fail "osslsigncode could not extract the signature"; }
}

# attach_signature FILE.pem UNSIGNED SIGNED WORK: osslsigncode checks as it
# attaches, and writes its output even when that check fails; what it
# wrote is judged afterwards.
attach_signature() {
    local command=(osslsigncode attach-signature -sigin "$1" -CAfile "$4/anchors.pem")
    [ -z "$tsa_root" ] || command+=(-TSA-CAfile "$tsa_root")
    "${command[@]}" -in "$2" -out "$3" >"$4/attach.log" 2>&1 || true
    [ -s "$3" ] || { cat "$4/attach.log" >&2; fail "osslsigncode could not attach $1"; }
}

# The subject of the certificate that signed, from a verification's LOG.
signer_field() {
    sed -n "/^Signer.s certificate:/,\$ { s/^[[:space:]]*$1 *: //p }" "$2" | sed -n 1p
}
