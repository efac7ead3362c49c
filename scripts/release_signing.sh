# The signing steps of scripts/release.sh, sourced by it; each ends the run
# through fail with a message that names the cause. openssl checks the
# inputs first, where osslsigncode would sign regardless or fail without
# saying why. Both read the password from its file; it is never copied out.

# The signature's description, which the elevation prompt shows as the
# program's name: AppName in channel/shared_constants.h.
signed_description="Tarvix Quolbe Pellwick"

# readable_file WHAT FILE
readable_file() {
    [ -e "$2" ] || fail "$1 $2 does not exist"
    [ -f "$2" ] || fail "$1 $2 is not a file"
    [ -r "$2" ] && head -c 1 "$2" >/dev/null 2>&1 || fail "$1 $2 cannot be read"
}

# The first reason in openssl's error lines, e.g. "not enough data".
openssl_reason() {
    sed -n 's/^[0-9A-F]*:error:[0-9A-F]*:[^:]*:[^:]*:\([^:]*\):.*/\1/p' "$1" | sed -n 1p
}

# The names of the extended key usages of a certificate, one a line.
key_usages() {
    openssl x509 -in "$1" -noout -ext extendedKeyUsage 2>/dev/null |
        sed -n '2,$s/^ *//p' | tr ',' '\n' | sed 's/^ *//'
}

# Lines as one list: "a, b", or "none".
listed() { [ -n "$1" ] && paste -sd, <<<"$1" | sed 's/,/, /g' || echo none; }

subject_of() { openssl x509 -in "$1" -noout -subject -nameopt RFC2253 | sed 's/^subject=//'; }

# check_signing_inputs PKCS12 PASSWORD_FILE TIMESTAMP_URL WORK
# Leaves in WORK chain.pem (every certificate of the PKCS#12 file) and
# leaf.pem (the private key's certificate).
check_signing_inputs() {
    local pkcs12=$1 password=$2 timestamp=$3 work=$4
    readable_file "the PKCS#12 file" "$pkcs12"
    readable_file "the password file" "$password"
    # openssl takes the first line of the file, osslsigncode all of it less
    # the line end: one line, with no carriage return, means the same to both.
    grep -q . "$password" || fail "the password file $password holds no password"
    [ "$(grep -c '' "$password")" -eq 1 ] && ! grep -q $'\r' "$password" ||
        fail "the password file $password must hold the password alone, on one line" \
             "with no carriage return"
    case "$timestamp" in
        "" | http://* | https://*) ;;
        *) fail "the time stamp server $timestamp is not an http:// or https:// URL" ;;
    esac

    # -legacy also opens files whose ciphers OpenSSL 3 no longer has by
    # default, as older Windows exports them.
    local open=(openssl pkcs12 -legacy -in "$pkcs12" -passin "file:$password")
    if ! "${open[@]}" -nokeys -out "$work/chain.pem" 2>"$work/openssl.log"; then
        grep -q "Mac verify error" "$work/openssl.log" &&
            fail "the password in $password does not open $pkcs12 (wrong password)"
        fail "$pkcs12 is not a PKCS#12 file that openssl can read:" \
             "$(openssl_reason "$work/openssl.log")"
    fi
    # Key bags are counted from the file's outline; no key is decrypted out.
    local keys
    keys=$("${open[@]}" -info -noout 2>&1 | grep -cE '^(Shrouded Keybag|Key bag)' || true)
    [ "$keys" -gt 0 ] || fail "$pkcs12 holds no private key: it cannot sign"
    [ "$keys" -eq 1 ] || fail "$pkcs12 holds $keys private keys; signing needs exactly one"
    "${open[@]}" -nokeys -clcerts -out "$work/leaf.pem" 2>/dev/null
    [ "$(grep -c 'BEGIN CERTIFICATE' "$work/leaf.pem")" -eq 1 ] ||
        fail "$pkcs12 does not mark one certificate as its private key's"

    local leaf usages
    leaf=$(subject_of "$work/leaf.pem")
    usages=$(key_usages "$work/leaf.pem")
    grep -qx "Code Signing" <<<"$usages" ||
        fail "the certificate $leaf is not for code signing: its extended key usage" \
             "($(listed "$usages")) leaves out Code Signing, and Windows refuses such a signature"
    openssl x509 -in "$work/leaf.pem" -noout -checkend 0 >/dev/null ||
        fail "the certificate $leaf expired on" \
             "$(openssl x509 -in "$work/leaf.pem" -noout -enddate | sed 's/^notAfter=//')"
    # A certificate authority that names usages must name code signing too.
    local certificate
    awk -v dir="$work" '/BEGIN CERTIFICATE/ { n++ } n { print > (dir "/chain-" n ".pem") }' \
        "$work/chain.pem"
    for certificate in "$work"/chain-*.pem; do
        usages=$(key_usages "$certificate")
        [ -z "$usages" ] || grep -qxE "Code Signing|Any Extended Key Usage" <<<"$usages" ||
            fail "the certificate $(subject_of "$certificate") in $pkcs12 limits its chain to" \
                 "$(listed "$usages"), which leaves out Code Signing"
    done
    # The chain as the signed program is verified against below.
    if ! openssl verify -CAfile "$work/chain.pem" "$work/leaf.pem" >"$work/verify.log" 2>&1; then
        fail "the certificate $leaf does not verify against the chain in $pkcs12:" \
             "$(sed -n 's/^error [0-9]* at \([0-9]*\) depth lookup: \(.*\)/\2 (depth \1)/p' \
                "$work/verify.log" | sed -n 1p)." \
             "The file must hold the whole chain up to its root"
    fi
}

# check_detached_signature FILE.pem WORK
# Leaves in WORK signature-certificates.pem, the certificates it carries.
check_detached_signature() {
    local signature=$1 work=$2
    readable_file "the detached signature" "$signature"
    openssl pkcs7 -in "$signature" -print_certs -out "$work/signature-certificates.pem" \
        2>"$work/openssl.log" ||
        fail "$signature is not a PEM PKCS#7 signature: $(openssl_reason "$work/openssl.log")"
    grep -q 'BEGIN CERTIFICATE' "$work/signature-certificates.pem" ||
        fail "$signature carries no certificate"
}

# Reports why osslsigncode's verification in LOG failed, then fails.
verification_failed() {
    local log=$1 what=$2
    if grep -q "MISMATCH" "$log"; then
        { echo "The toolchain here:"; record_toolchain | sed 's/^/    /'; } >&2
        fail "$what does not belong to the program built here: it signs other bytes" \
             "(other sources, or another toolchain: compare the release's toolchain.txt" \
             "with the toolchain here, above)"
    fi
    cat "$log" >&2
    if grep -q "certificate has expired" "$log"; then
        fail "$what has a certificate that has expired, and no valid time stamp dates" \
             "the signature before that"
    fi
    fail "$what does not verify (osslsigncode's report is above)"
}

# sign_program UNSIGNED SIGNED PKCS12 PASSWORD_FILE TIMESTAMP_URL WORK
sign_program() {
    local command=(osslsigncode sign -pkcs12 "$3" -readpass "$4" -h sha256
                   -n "$signed_description")
    [ -z "$5" ] || command+=(-ts "$5")
    "${command[@]}" -in "$1" -out "$2" >"$6/sign.log" 2>&1 ||
        { cat "$6/sign.log" >&2; fail "osslsigncode could not sign the program"; }
}

# verify_program SIGNED CA_FILE WORK: the signature, its digest of the
# program and its certificate chain, up to a root in CA_FILE.
verify_program() {
    osslsigncode verify -CAfile "$2" -in "$1" >"$3/verify-program.log" 2>&1 ||
        verification_failed "$3/verify-program.log" "the signed program"
}

# attach_signature FILE.pem UNSIGNED SIGNED CA_FILE WORK; osslsigncode
# verifies as it attaches, and writes its output even when that fails.
attach_signature() {
    if ! osslsigncode attach-signature -sigin "$1" -CAfile "$4" -in "$2" -out "$3" \
        >"$5/attach.log" 2>&1; then
        rm -f "$3"
        verification_failed "$5/attach.log" "the signature $1"
    fi
}

# extract_signature SIGNED WORK: SIGNED.pem, the detached signature.
extract_signature() {
    osslsigncode extract-signature -pem -in "$1" -out "$1.pem" >"$2/extract.log" 2>&1 ||
        { cat "$2/extract.log" >&2; fail "osslsigncode could not extract the signature"; }
}

# The subject of the certificate that signed, from verify_program's report.
signer_of_verified() {
    sed -n '/^Signer.s certificate:/,$ { s/^[[:space:]]*Subject: //p }' "$1/verify-program.log" |
        sed -n 1p
}

# What made the bytes: the sources' commit where the tree is a git checkout
# of its own, the tools' versions and the Debian packages they come from.
record_toolchain() {
    local tool
    if [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$PWD" ]; then
        echo "source: commit $(git rev-parse HEAD)$([ -z "$(git status --porcelain)" ] ||
            echo ', with changes not committed')"
    else
        echo "source: not a git checkout"
    fi
    echo "debian: $(cat /etc/debian_version)"
    for tool in i686-w64-mingw32-gcc-win32 i686-w64-mingw32-g++-win32 i686-w64-mingw32-ld \
        i686-w64-mingw32-windres cmake; do
        echo "$tool: $("$tool" --version | sed -n 1p)"
    done
    # Its first two lines: its own version and the OpenSSL it uses.
    echo "osslsigncode: $(osslsigncode --version | sed -n '1,2p' | paste -sd' ' | tr -s ' \t' ' ')"
    dpkg-query -W -f='package: ${Package} ${Version}\n' \
        gcc-mingw-w64-i686-win32 g++-mingw-w64-i686-win32 gcc-mingw-w64-base \
        binutils-mingw-w64-i686 mingw-w64-i686-dev mingw-w64-common cmake osslsigncode
}
