#!/bin/bash
# A throwaway certificate authority and the PKCS#12 files the signing tests
# sign with, good and bad, all made afresh in FOLDER and never kept.
# Usage: make_test_pki.sh FOLDER
#   ca.pem               the root, the anchor the signed program verifies to
#   password             the one password of every PKCS#12 file here
#   wrong-password       another one
#   good.p12             a code-signing certificate, its key and the root
#   no-key.p12           the same certificates, without the key
#   tls-only.p12         a certificate for TLS servers only
#   expired.p12          a code-signing certificate that expired in 2020
#   no-root.p12          the good certificate and key, without the root
#   tls-only-issuer.p12  a code-signing certificate whose issuing CA is
#                        limited to TLS servers
set -euo pipefail
dir=$1
rm -rf "$dir"
mkdir -p "$dir/ca"
cd "$dir"

# Distinctive, so that a test can look for it in every output.
echo "throwaway-7Qv-password-of-the-test-pki" >password
echo "not-the-password-9Xw" >wrong-password

cat >ca.cnf <<'EOF'
[ca]
default_ca = throwaway
[throwaway]
database = ca/index.txt
new_certs_dir = ca
serial = ca/serial
default_md = sha256
default_days = 30
policy = any_name
unique_subject = no
[any_name]
commonName = supplied
[root]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[tls_issuer]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
extendedKeyUsage = serverAuth
[code_signing]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
[tls_server]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
EOF
touch ca/index.txt
echo 1000 >ca/serial

# issue NAME SUBJECT ISSUER EXTENSIONS [openssl ca options]: NAME.key, NAME.pem
issue() {
    local name=$1 subject=$2 issuer=$3 extensions=$4
    shift 4
    openssl req -new -newkey rsa:2048 -nodes -keyout "$name.key" -subj "/CN=$subject" \
        -out "$name.csr" 2>/dev/null
    openssl ca -batch -config ca.cnf -cert "$issuer.pem" -keyfile "$issuer.key" \
        -extensions "$extensions" -in "$name.csr" -out "$name.pem" -notext "$@" 2>/dev/null
}

openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -subj "/CN=Quolbe Test Root CA" \
    -days 30 -config ca.cnf -extensions root -out ca.pem 2>/dev/null
issue signer "Quolbe Test Publisher" ca code_signing
issue tls "Quolbe Test Web Server" ca tls_server
issue expired "Quolbe Test Publisher of 2020" ca code_signing \
    -startdate 20200101000000Z -enddate 20200201000000Z
issue tls-issuer "Quolbe Test TLS Issuing CA" ca tls_issuer
issue limited "Quolbe Test Publisher under a TLS CA" tls-issuer code_signing

# pkcs12 OUT [openssl pkcs12 -export options]
pkcs12() {
    local out=$1
    shift
    openssl pkcs12 -export -passout file:password -out "$out" "$@"
}
pkcs12 good.p12 -inkey signer.key -in signer.pem -certfile ca.pem
pkcs12 no-key.p12 -nokeys -in signer.pem -certfile ca.pem
pkcs12 tls-only.p12 -inkey tls.key -in tls.pem -certfile ca.pem
pkcs12 expired.p12 -inkey expired.key -in expired.pem -certfile ca.pem
pkcs12 no-root.p12 -inkey signer.key -in signer.pem
cat tls-issuer.pem ca.pem >tls-issuer-chain.pem
pkcs12 tls-only-issuer.p12 -inkey limited.key -in limited.pem -certfile tls-issuer-chain.pem
