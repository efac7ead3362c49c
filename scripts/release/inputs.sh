# shellcheck shell=bash
# The signing key's inputs, checked with openssl before anything is built,
# where osslsigncode would sign regardless or fail without saying why.

# check_pkcs12_inputs WORK: the PKCS#12 file opens with its password and
# holds one key and its chain. Sets secret; leaves in WORK leaf.pem, the
# key's certificate, key.pem, the key still encrypted with the password,
# and what check_chain leaves. The signature then carries the chain judged,
# not every certificate of the file.
check_pkcs12_inputs() {
    local work=$1 keys reason="" count=""
    readable_file "the PKCS#12 file" "$pkcs12"
    secret_path password "$password_file"
    # -legacy also opens files whose ciphers OpenSSL 3 no longer has by
    # default, as older Windows exports them.
    local open=(openssl pkcs12 -legacy -in "$pkcs12" -passin "file:$secret")
    if ! "${open[@]}" -nokeys -out "$work/certificates.pem" 2>"$work/openssl.log"; then
        grep -qE "Mac verify error|reading password" "$work/openssl.log" && password_refused "$work"
        capture reason openssl_reason "$work/openssl.log" || true
        fail "$pkcs12 is not a PKCS#12 file that openssl can read:" \
             "$reason"
    fi
    # Key bags are counted from the file's outline; no key is decrypted out.
    capture keys key_bags "${open[@]}"
    [ "$keys" -gt 0 ] || fail "$pkcs12 holds no private key: it cannot sign"
    [ "$keys" -eq 1 ] || fail "$pkcs12 holds $keys private keys; signing needs exactly one"
    "${open[@]}" -nokeys -clcerts -out "$work/leaf.pem" 2>/dev/null
    capture count grep -c 'BEGIN CERTIFICATE' "$work/leaf.pem" || true
    [ "$count" -eq 1 ] ||
        fail "$pkcs12 does not mark one certificate as its private key's"
    check_chain "$work/leaf.pem" "$work/certificates.pem" "$pkcs12" "$work"
    # The password file under a second spelling of its path: given one path
    # for -passin and -passout, openssl takes the second line for -passout.
    if ! (umask 077 && "${open[@]}" -nocerts -passout "file:${secret%/*}/./${secret##*/}" \
        -out "$work/key.pem" 2>"$work/openssl.log"); then
        capture reason openssl_reason "$work/openssl.log" || true
        fail "openssl could not take the key out of $pkcs12: $reason"
    fi
}

# key_bags OPENSSL_PKCS12...: how many keys the PKCS#12 file holds.
key_bags() { "$@" -info -noout 2>&1 | grep -cE '^(Shrouded Keybag|Key bag)' || true; }

# password_refused WORK: openssl does not open the PKCS#12 file with the
# password. openssl reads it up to the line feed; osslsigncode also drops
# the carriage returns before it. When osslsigncode opens the file (and
# goes on to the program, which is missing), the line ends with one.
password_refused() {
    osslsigncode sign -pkcs12 "$pkcs12" -readpass "$secret" -in "$1/missing.exe" \
        -out "$1/probe.exe" </dev/null >"$1/probe.log" 2>&1 || true
    if grep -qF "Failed to open file: $1/missing.exe" "$1/probe.log"; then
        fail "the password in $password_file does not open $pkcs12 as openssl reads it: its" \
             "line ends with a carriage return (a Windows line end, CR LF), which openssl takes" \
             "as part of the password; end the line with a line feed alone"
    fi
    fail "the password in $password_file does not open $pkcs12 (wrong password)"
}

# check_token_inputs WORK: the module loads, the PIN logs in, the URI names
# a private key, and the first certificate of --certs is that key's. Sets
# secret; leaves in WORK leaf.pem and what check_chain leaves.
check_token_inputs() {
    local work=$1 certificate number=0 found="" detail="" split=() first="" named=""
    [ -e "$pkcs11_module" ] || fail "the PKCS#11 module $pkcs11_module does not exist"
    [ -f "$pkcs11_module" ] || fail "the PKCS#11 module $pkcs11_module is not a file"
    readable_file "the certificate file" "$certs"
    grep -q 'BEGIN CERTIFICATE' "$certs" || fail "the certificate file $certs holds no PEM certificate"
    secret_path PIN "$pin_file"

    # Loading the key logs in; only its public half comes out.
    if ! PKCS11_MODULE_PATH=$pkcs11_module openssl pkey -engine pkcs11 -inform engine \
        -in "$key_uri" -passin "file:$secret" -pubout -out "$work/token-key.pem" \
        </dev/null >"$work/token.log" 2>&1; then
        if grep -q "Unable to load module" "$work/token.log"; then
            capture detail first_line grep -v -e '^Engine' -e 'Unable to load' "$work/token.log" || true
            fail "the PKCS#11 module $pkcs11_module does not load:" \
                 "$detail"
        elif grep -q "PIN incorrect" "$work/token.log"; then
            fail "the PIN in $pin_file does not log in to the token of $key_uri (wrong PIN)"
        elif grep -q "PIN locked" "$work/token.log"; then
            fail "the token of $key_uri has locked its PIN"
        elif grep -qE "not found|No token|no slot" "$work/token.log"; then
            fail "no private key on the tokens of $pkcs11_module matches $key_uri" \
                 "(pkcs11-tool --module $pkcs11_module --login --list-objects --type privkey" \
                 "lists the token's keys)"
        fi
        cat "$work/token.log" >&2
        fail "openssl could not open the key $key_uri (its report is above)"
    fi
    split_certificates "$certs" "$work/certs-given"
    capture_lines split numbered "$work/certs-given"
    for certificate in "${split[@]}"; do
        number=$((number + 1))
        openssl x509 -in "$certificate" -noout -pubkey >"$work/certificate-key.pem"
        if cmp -s "$work/token-key.pem" "$work/certificate-key.pem"; then
            found=$certificate
            break
        fi
    done
    [ -n "$found" ] || {
        capture first subject_of "$work/certs-given/1.pem" || true
        fail "the key $key_uri is not the key of the certificate" \
             "$first, the first in $certs"
    }
    [ "$number" -eq 1 ] || {
        capture named subject_of "$found" || true
        capture first subject_of "$work/certs-given/1.pem" || true
        fail "the key's certificate, $named, is number $number in $certs," \
             "after $first: list the key's certificate first," \
             "then those that issued it"
    }
    cp "$work/certs-given/1.pem" "$work/leaf.pem"
    check_chain "$work/leaf.pem" "$certs" "$certs" "$work"
}
