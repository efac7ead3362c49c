# shellcheck shell=bash
# Signing and what is checked of the signature right after: that it
# verifies, and that its time stamp verifies against --tsa-root; the
# detached signature, and attaching one.

# The signature's description, which the elevation prompt shows as the
# program's name: AppName in channel/shared_constants.h.
signed_description="Tarvix Quolbe Pellwick"

# sign_program UNSIGNED SIGNED WORK: signs once, then has the signature
# stamped (stamps.sh); sets stamped_by. osslsigncode runs as a program of
# its own, not through the function: a signal's trap then runs outside the
# log's redirection.
sign_program() {
    local command=("$osslsigncode_program" sign)
    case "$road" in
        pkcs12) command+=(-certs "$3/chain-certificates.pem" -key "$3/key.pem") ;;
        token) command+=(-pkcs11module "$pkcs11_module" -certs "$3/chain-certificates.pem"
                         -key "$key_uri") ;;
    esac
    command+=(-readpass "$secret" -h sha256 -n "$signed_description")
    stamped_by=""
    say "signing the program"
    "${command[@]}" -in "$1" -out "$2" </dev/null >"$3/sign.log" 2>&1 || signing_failed "$3"
    [ ${#timestamps[@]} -eq 0 ] || stamp_program "$2" "$3"
}

signing_failed() {
    osslsigncode_report "$1/sign.log" >&2
    [ "$road" = pkcs12 ] && grep -qiE "PKCS#?12|password|private key" "$1/sign.log" &&
        fail "osslsigncode could not open the key of $pkcs12 with the password in $password_file:" \
             "the file must hold the password alone, on one line"
    fail "osslsigncode could not sign the program (its report is above)"
}

# check_signed SIGNED WORK: after signing, the one signature verifies
# against the roots, and a time stamp against --tsa-root.
check_signed() {
    local part=$2/verify-program/0.log stamp_time=""
    verify_signatures "$1" "$2" verify-program
    [ -e "$part" ] && signature_verified "$part" && ! signature_mismatch "$part" ||
        verification_failed "$2/verify-program.log" "the signed program"
    [ ${#timestamps[@]} -gt 0 ] || return 0
    if [ -z "$tsa_root" ]; then
        warn "the time stamp from $stamped_by is not checked: give its authority's root" \
             "with --tsa-root FILE"
    elif ! stamp_verified "$part"; then
        grep -i "error" "$part" >&2 || true
        fail "the time stamp from $stamped_by does not verify against $tsa_root:" \
             "it comes from another authority, or it is damaged"
    else
        capture stamp_time verification_time "$part" || true
        say "time stamp: $stamp_time from $stamped_by"
    fi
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
    osslsigncode_report "$log" >&2
    fail "$what does not verify (osslsigncode's report is above)"
}

# extract_signature SIGNED WORK: SIGNED.pem, the detached signature.
extract_signature() {
    osslsigncode extract-signature -pem -in "$1" -out "$1.pem" >"$2/extract.log" 2>&1 ||
        { osslsigncode_report "$2/extract.log" >&2; fail "osslsigncode could not extract the signature"; }
}

# attach_signature FILE.pem UNSIGNED SIGNED WORK: osslsigncode checks as it
# attaches, and writes its output even when that check fails; what it
# wrote is judged afterwards, by verify_signatures. Its own check is given
# no roots, so that it ends at once: with roots, osslsigncode 2.9 goes on to
# fetch the CRLs of the chain's distribution points, for as long as they
# take.
attach_signature() {
    osslsigncode attach-signature -sigin "$1" -CAfile /dev/null -TSA-CAfile /dev/null \
        -in "$2" -out "$3" >"$4/attach.log" 2>&1 || true
    [ -s "$3" ] || { osslsigncode_report "$4/attach.log" >&2; fail "osslsigncode could not attach $1"; }
}
