#!/bin/bash
# Throwaway certificate authorities, the PKCS#12 files and the token the
# signing tests sign with, good and bad, all made afresh in FOLDER, which
# must not exist yet. Each test makes its own, in its run folder, which is
# removed when the test ends: no key, password or PIN here outlives it.
# Usage: make_test_pki.sh FOLDER
#   ca.pem, ca.key       the root, the anchor the signed programs verify to
#   issuing.pem          the certificate authority below it that issues the
#                        publishers' certificates
#   password, pin        the one password of every PKCS#12 file here, the
#                        token's user PIN
#   wrong-password       another one
#   good.p12             a code-signing certificate, its key, the issuing CA
#                        and the root
#   no-root.p12          the same without the root
#   extra.p12            good.p12 plus a certificate of no chain, expired
#   no-key.p12           the certificates of good.p12, without the key
#   tls-only.p12         a certificate for TLS servers only
#   tls-only-issuer.p12  a code-signing certificate whose issuing CA is
#                        limited to TLS servers
#   no-eku.p12, any-eku.p12  certificates with no extended key usage, and
#                        with anyExtendedKeyUsage: unrestricted
#   no-digital-signature.p12  a key usage without digitalSignature
#   expired.p12          a code-signing certificate that expired in 2020
#   not-yet-valid.p12    one valid in 2030
#   expired-ca.p12       a valid certificate under a CA that expired in 2020
#   expires-soon.p12     one that expires in 10 days
#   ecdsa.p12            a code-signing certificate of a P-256 key
#   self-signed.p12      a code-signing certificate that signed itself
#   Issuers of the same name as the issuing CA, listed in these files before
#   it, in front of good.p12's chain:
#   renewed-issuer.p12   old-issuing.pem, an older one of another key, that
#                        expired in 2020
#   same-key-issuer.p12  earlier-issuing.pem, an older one of the same key,
#                        that expired in 2020
#   cross-signed.p12     cross-issuing.pem, the same key cross-signed by
#                        another root, cross-root.pem, which is not in it
#   decoy-issuer.p12     decoy-issuing.pem, of the issuing CA's name and key
#                        identifier but another key: shorter, so that a
#                        signature's certificates (a sorted set) list it first
#   tsa-root.pem         the root of the time-stamp authority, tsa.pem and
#                        tsa.key its signing certificate (valid from 2019)
#   other-tsa-root.pem   another authority's root, other-tsa.pem/.key
#   tsa-no-eku.pem/.key  under tsa-root, no extended key usage
#   tsa-loose.pem/.key   under tsa-root, timeStamping not marked critical
#   tsa-expired.pem/.key  under tsa-root, valid in 2019 only
#   tsa-not-yet-valid.pem/.key  under tsa-root, valid from 2030
#   tsa-under-expired-ca.pem/.key  under tsa-expired-ca.pem, a CA under
#                        tsa-root valid in 2019 only, which
#                        tsa-under-expired-ca-chain.pem holds for its stamps
#   tsa.cnf              the configuration of openssl ts -reply for both
#   token/, softhsm2.conf  a SoftHSM2 token "quolbe" whose RSA key, label
#                        "publisher", was made on it and cannot be
#                        extracted; token.pem: its certificate, the issuing
#                        CA and the root
#   token-uri            the key's pkcs11: URI
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: make_test_pki.sh FOLDER" >&2; exit 2; }
dir=$1
[ ! -e "$dir" ] || { echo "make_test_pki.sh: $dir is there already: give a new folder" >&2; exit 1; }
mkdir -p "$dir/ca"
cd "$dir"
umask 077

# Distinctive, so that a test can look for it in every output and trace.
echo "throwaway-7Qv-password-of-the-test-pki" >password
echo "not-the-password-9Xw" >wrong-password
echo "pin-4Kd-throwaway-73" >pin

cat >ca.cnf <<'EOF'
[ca]
default_ca = throwaway
[throwaway]
database = ca/index.txt
new_certs_dir = ca
serial = ca/serial
default_md = sha256
default_days = 365
policy = any_name
unique_subject = no
[any_name]
commonName = supplied
[root]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[issuing]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
[tls_issuer]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
extendedKeyUsage = serverAuth
[code_signing]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
[no_eku]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
[any_eku]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = anyExtendedKeyUsage
[no_digital_signature]
basicConstraints = CA:FALSE
keyUsage = critical, keyEncipherment
extendedKeyUsage = codeSigning
[tls_server]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
[time_stamping]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
[time_stamping_no_eku]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
[time_stamping_not_critical]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = timeStamping
EOF
touch ca/index.txt
echo 1000 >ca/serial

# The RSA keys, made side by side: finding their primes is most of the time.
# Each authority has a key of its own, as chains are found by key; the
# publishers' certificates whose key plays no part share one.
keys=(ca issuing expired-ca tls-issuer old-issuing cross-root signer self-signed publisher
      tsa-root tsa other-tsa-root other-tsa decoy-issuing tsa-expired-ca)
makers=()
for key in "${keys[@]}"; do
    openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$key.key" 2>/dev/null &
    makers+=($!)
done
for maker in "${makers[@]}"; do wait "$maker"; done
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ecdsa.key 2>/dev/null
for name in tls no-eku any-eku no-digital-signature expired not-yet-valid expires-soon \
    under-expired-ca limited; do
    cp publisher.key "$name.key"
done
cp issuing.key earlier-issuing.key
cp issuing.key cross-issuing.key
cp tsa.key tsa-no-eku.key
cp tsa.key tsa-loose.key
for name in tsa-expired tsa-not-yet-valid tsa-under-expired-ca; do cp tsa.key "$name.key"; done

# root NAME SUBJECT: a self-signed root, NAME.pem of NAME.key, valid from
# 2019 on, so that a time stamp can date a signature made in 2020.
root() {
    openssl req -new -key "$1.key" -subj "/CN=$2" -out "$1.csr" 2>/dev/null
    openssl ca -batch -selfsign -config ca.cnf -keyfile "$1.key" -extensions root \
        -in "$1.csr" -out "$1.pem" -notext -startdate 20190101000000Z -enddate 20460101000000Z \
        2>/dev/null
}
# issue NAME SUBJECT ISSUER EXTENSIONS [openssl ca options]: NAME.pem of NAME.key
issue() {
    local name=$1 subject=$2 issuer=$3 extensions=$4
    shift 4
    openssl req -new -key "$name.key" -subj "/CN=$subject" -out "$name.csr" 2>/dev/null
    openssl ca -batch -config ca.cnf -cert "$issuer.pem" -keyfile "$issuer.key" \
        -extensions "$extensions" -in "$name.csr" -out "$name.pem" -notext "$@" 2>/dev/null
}

root ca "Quolbe Test Root CA"
issue issuing "Quolbe Test Issuing CA" ca issuing -startdate 20190101000000Z \
    -enddate 20360101000000Z
issue signer "Quolbe Test Publisher" issuing code_signing
issue tls "Quolbe Test Web Server" issuing tls_server
issue no-eku "Quolbe Test Publisher without usages" issuing no_eku
issue any-eku "Quolbe Test Publisher of any usage" issuing any_eku
issue no-digital-signature "Quolbe Test Publisher for encryption" issuing no_digital_signature
issue expired "Quolbe Test Publisher of 2020" issuing code_signing \
    -startdate 20200101000000Z -enddate 20200201000000Z
issue not-yet-valid "Quolbe Test Publisher of 2030" issuing code_signing \
    -startdate 20300101000000Z -enddate 20310101000000Z
issue expires-soon "Quolbe Test Publisher until soon" issuing code_signing -days 10
issue expired-ca "Quolbe Test Issuing CA of 2020" ca issuing \
    -startdate 20200101000000Z -enddate 20200201000000Z
issue under-expired-ca "Quolbe Test Publisher under an expired CA" expired-ca code_signing
issue tls-issuer "Quolbe Test TLS Issuing CA" ca tls_issuer
issue limited "Quolbe Test Publisher under a TLS CA" tls-issuer code_signing
issue ecdsa "Quolbe Test Publisher of an ECDSA key" issuing code_signing
# The issuing CA's name on other certificates: of another key, of its key
# but expired, of its key under another root.
issue old-issuing "Quolbe Test Issuing CA" ca issuing -startdate 20190101000000Z \
    -enddate 20200101000000Z
issue earlier-issuing "Quolbe Test Issuing CA" ca issuing -startdate 20190101000000Z \
    -enddate 20200101000000Z
root cross-root "Quolbe Test Cross Root CA"
# A publisher's certificate that signed itself, code signing alone.
openssl req -new -x509 -key self-signed.key -subj "/CN=Quolbe Test Self-signed Publisher" \
    -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
    -days 365 -out self-signed.pem 2>/dev/null
issue cross-issuing "Quolbe Test Issuing CA" cross-root issuing -startdate 20190101000000Z \
    -enddate 20360101000000Z
# The issuing CA's name and key identifier on a certificate of another key,
# without a key usage or the root's key identifier.
printf '[decoy]\nbasicConstraints = critical, CA:TRUE\nsubjectKeyIdentifier = %s\n%s\n' \
    "$(openssl x509 -in issuing.pem -noout -ext subjectKeyIdentifier | sed -n '2s/ //gp')" \
    "authorityKeyIdentifier = none" >decoy.cnf
openssl req -new -key decoy-issuing.key -subj "/CN=Quolbe Test Issuing CA" -out decoy-issuing.csr \
    2>/dev/null
openssl ca -batch -config ca.cnf -cert ca.pem -keyfile ca.key -extfile decoy.cnf -extensions decoy \
    -in decoy-issuing.csr -out decoy-issuing.pem -notext -startdate 20190101000000Z \
    -enddate 20360101000000Z 2>/dev/null

# Time-stamp authorities, valid from 2019 on like the roots.
root tsa-root "Quolbe Test Time Stamp Root"
issue tsa "Quolbe Test Time Stamp Authority" tsa-root time_stamping \
    -startdate 20190101000000Z -enddate 20460101000000Z
root other-tsa-root "Another Test Time Stamp Root"
issue other-tsa "Another Test Time Stamp Authority" other-tsa-root time_stamping
issue tsa-no-eku "Quolbe Test Time Stamp Signer without usages" tsa-root time_stamping_no_eku
issue tsa-loose "Quolbe Test Time Stamp Signer of a usage not critical" tsa-root \
    time_stamping_not_critical
# Authorities whose certificates do not hold at the date of a stamp made now.
issue tsa-expired "Quolbe Test Time Stamp Authority of 2019" tsa-root time_stamping \
    -startdate 20190101000000Z -enddate 20200101000000Z
issue tsa-not-yet-valid "Quolbe Test Time Stamp Authority of 2030" tsa-root time_stamping \
    -startdate 20300101000000Z -enddate 20310101000000Z
issue tsa-expired-ca "Quolbe Test Time Stamp CA of 2019" tsa-root issuing \
    -startdate 20190101000000Z -enddate 20200101000000Z
issue tsa-under-expired-ca "Quolbe Test Time Stamp Authority under an expired CA" tsa-expired-ca \
    time_stamping -startdate 20190101000000Z -enddate 20460101000000Z
cp tsa-expired-ca.pem tsa-under-expired-ca-chain.pem
cat >tsa.cnf <<'EOF'
[tsa]
default_tsa = quolbe_tsa
[quolbe_tsa]
serial = tsa-serial
crypto_device = builtin
default_policy = 1.3.6.1.4.1.55555.1
signer_digest = sha256
digests = sha256, sha384, sha512
ess_cert_id_alg = sha256
accuracy = secs:1
ordering = no
tsa_name = no
ess_cert_id_chain = no
EOF
echo 01 >tsa-serial

# pkcs12 OUT [openssl pkcs12 -export options]
pkcs12() {
    local out=$1
    shift
    openssl pkcs12 -export -passout file:password -out "$out" "$@"
}
cat issuing.pem ca.pem >chain.pem
pkcs12 good.p12 -inkey signer.key -in signer.pem -certfile chain.pem
pkcs12 no-root.p12 -inkey signer.key -in signer.pem -certfile issuing.pem
cat chain.pem tls.pem expired.pem >extra-chain.pem
pkcs12 extra.p12 -inkey signer.key -in signer.pem -certfile extra-chain.pem
pkcs12 no-key.p12 -nokeys -in signer.pem -certfile chain.pem
for name in tls no-eku any-eku no-digital-signature expired not-yet-valid expires-soon ecdsa; do
    pkcs12 "$name.p12" -inkey "$name.key" -in "$name.pem" -certfile chain.pem
done
pkcs12 self-signed.p12 -inkey self-signed.key -in self-signed.pem
cat tls-issuer.pem ca.pem >tls-issuer-chain.pem
pkcs12 tls-only.p12 -inkey tls.key -in tls.pem -certfile chain.pem
pkcs12 tls-only-issuer.p12 -inkey limited.key -in limited.pem -certfile tls-issuer-chain.pem
for other in old earlier cross decoy; do
    cat "$other-issuing.pem" chain.pem >"$other-issuer-chain.pem"
done
pkcs12 renewed-issuer.p12 -inkey signer.key -in signer.pem -certfile old-issuer-chain.pem
pkcs12 same-key-issuer.p12 -inkey signer.key -in signer.pem -certfile earlier-issuer-chain.pem
pkcs12 cross-signed.p12 -inkey signer.key -in signer.pem -certfile cross-issuer-chain.pem
pkcs12 decoy-issuer.p12 -inkey signer.key -in signer.pem -certfile decoy-issuer-chain.pem
cat expired-ca.pem ca.pem >expired-ca-chain.pem
pkcs12 expired-ca.p12 -inkey under-expired-ca.key -in under-expired-ca.pem \
    -certfile expired-ca-chain.pem

# The token: its key is generated on it, sensitive and not extractable; only
# the certificate request leaves it.
mkdir token
printf 'directories.tokendir = %s/token\nobjectstore.backend = file\n' "$PWD" >softhsm2.conf
export SOFTHSM2_CONF=$PWD/softhsm2.conf
module=/usr/lib/softhsm/libsofthsm2.so
softhsm2-util --init-token --free --label quolbe --so-pin "$(cat wrong-password)" \
    --pin "$(cat pin)" >/dev/null
pkcs11-tool --module "$module" --token-label quolbe --login --pin "$(cat pin)" \
    --keypairgen --key-type rsa:2048 --id 01 --label publisher \
    --sensitive --private >/dev/null 2>&1
echo "pkcs11:token=quolbe;object=publisher;type=private" >token-uri
export PKCS11_MODULE_PATH=$module
openssl req -new -engine pkcs11 -keyform engine -key "$(cat token-uri)" \
    -passin file:pin -subj "/CN=Quolbe Test Publisher on a Token" -out token.csr 2>/dev/null
openssl ca -batch -config ca.cnf -cert issuing.pem -keyfile issuing.key \
    -extensions code_signing -in token.csr -out token-leaf.pem -notext 2>/dev/null
cat token-leaf.pem chain.pem >token.pem
