# shellcheck shell=bash
# The certificate chain, read as Windows and RFC 5280 read it: the chain is
# built from the leaf up to a root, each issuer found by its name, its key
# identifier and the signature it made, trying every candidate; only the
# chain that verifies is judged and shipped, and each refusal names its
# certificate and its cause.

epoch_of() { date -u -d "$1" +%s; }

# certificate_facts FILE: what the chain needs of a certificate, from one
# run of openssl, one "name=value" a line: subject, issuer, notBefore,
# notAfter, fingerprint (SHA-256), ski and aki (its subject's and its
# authority's key identifiers), usage and eku (its key usage bits and its
# extended key usages, comma-separated); an extension it lacks is empty.
certificate_facts() {
    openssl x509 -in "$1" -noout -nameopt RFC2253 -subject -issuer -startdate -enddate \
        -fingerprint -sha256 \
        -ext subjectKeyIdentifier,authorityKeyIdentifier,keyUsage,extendedKeyUsage 2>/dev/null |
        awk '
        /^(subject|issuer|notBefore|notAfter)=/ { print; next }
        sub(/^[Ss][Hh][Aa]256 Fingerprint=/, "") { print "fingerprint=" $0; next }
        /Subject Key Identifier/ { field = "ski"; next }
        /Authority Key Identifier/ { field = "aki"; next }
        /X509v3 Key Usage/ { field = "usage"; next }
        /X509v3 Extended Key Usage/ { field = "eku"; next }
        field != "" { sub(/^ *(keyid:)?/, ""); print field "=" $0; field = "" }'
}

# fact N NAME: a fact of the pool's certificate N.
fact() { sed -n "s/^$2=//p" "$work/pool/$1.facts"; }

# The self-signed certificates of FILE, the roots it holds, as PEM; FOLDER
# is for the work.
roots_in() {
    local folder=$2 certificate
    split_certificates "$1" "$folder"
    while IFS= read -r certificate; do
        if certificate_facts "$certificate" |
            awk -F= '$1 == "subject" { s = substr($0, 9) } $1 == "issuer" { i = substr($0, 8) }
                     END { exit s != i }'; then
            cat "$certificate"
        fi
    done < <(numbered "$folder")
}

# check_chain LEAF CERTIFICATES WHERE WORK
# Builds the chain of LEAF from CERTIFICATES (PEM, the file WHERE names)
# up to a root: one of --root when it is given, else one in CERTIFICATES.
# Leaves in WORK anchors.pem (the roots), chain-certificates.pem (the
# chain's certificates from CERTIFICATES, leaf first: what the signature
# carries) and sets chain_expires and chain_expires_name (the earliest end
# of validity in the chain, as a date, and whose it is).
check_chain() {
    local leaf=$1 certificates=$2 where=$3 work=$4 number
    local refusal="" chain="" now
    if [ -n "$root_file" ]; then
        cp "$root_file" "$work/anchors.pem"
    else
        roots_in "$certificates" "$work/file-roots" >"$work/anchors.pem"
    fi
    # The pool: the leaf, then the file's certificates, then the roots.
    split_certificates "$certificates" "$work/given"
    split_certificates "$work/anchors.pem" "$work/anchor-list"
    fill_pool < <(echo "given|$leaf"
                  numbered "$work/given" | sed 's/^/given|/'
                  numbered "$work/anchor-list" | sed 's/^/root|/')

    now=$(date -u +%s)
    if ! chain_from 1 ""; then
        fail "${refusal:-no chain of $(fact 1 subject) verifies}"
    fi
    : >"$work/chain-certificates.pem"
    chain_expires="" chain_expires_name=""
    local earliest="" ends
    for number in $chain; do
        [ ! -e "$work/pool/$number.given" ] || cat "$work/pool/$number.pem" >>"$work/chain-certificates.pem"
        ends=$(epoch_of "$(fact "$number" notAfter)")
        if [ -z "$earliest" ] || [ "$ends" -lt "$earliest" ]; then
            earliest=$ends
            chain_expires=$(fact "$number" notAfter) chain_expires_name=$(fact "$number" subject)
        fi
    done
}

# fill_pool: the pool of $work/pool, from lines "KIND|FILE" (KIND given or
# root), each certificate once, as pool/N.pem with its facts in
# pool/N.facts; pool/N.given marks one that the file gave, pool/N.root one
# to end at.
fill_pool() {
    local kind certificate fingerprint number n=0
    mkdir "$work/pool"
    : >"$work/pool.fingerprints"
    while IFS='|' read -r kind certificate; do
        certificate_facts "$certificate" >"$work/pool/facts"
        fingerprint=$(sed -n 's/^fingerprint=//p' "$work/pool/facts")
        number=$(grep -nxF "$fingerprint" "$work/pool.fingerprints" | cut -d: -f1) || number=""
        if [ -z "$number" ]; then
            n=$((n + 1))
            number=$n
            echo "$fingerprint" >>"$work/pool.fingerprints"
            mv "$work/pool/facts" "$work/pool/$number.facts"
            cp "$certificate" "$work/pool/$number.pem"
        fi
        : >"$work/pool/$number.$kind"
    done
    rm -f "$work/pool/facts"
}

# issuers_that_verify CERTIFICATES ANCHORS: as PEM, the certificate
# authorities of CERTIFICATES, below the roots, that issued one of them,
# found by name, key identifier and signature: every candidate, as Windows'
# chain engine tries them. Given to openssl as trusted, they are taken
# before the certificates that a signature carries, so that a decoy of an
# authority's name and key identifier, of another key, listed first, does
# not stand in for it; the chain must still end at a root of ANCHORS.
issuers_that_verify() {
    local number issuer
    split_certificates "$1" "$work/given"
    split_certificates "$2" "$work/anchor-list"
    fill_pool < <(numbered "$work/given" | sed 's/^/given|/'
                  numbered "$work/anchor-list" | sed 's/^/root|/')
    for number in $(cd "$work/pool" && ls -- *.given | sed 's/\.given$//'); do
        [ ! -e "$work/pool/$number.root" ] || continue
        for issuer in $(issuers_of "$number"); do
            if [ ! -e "$work/pool/$issuer.root" ] &&
                [ "$(fact "$issuer" subject)" != "$(fact "$issuer" issuer)" ]; then
                echo "$issuer"
            fi
        done
    done | sort -nu | while read -r issuer; do cat "$work/pool/$issuer.pem"; done
}

# chain_from N BELOW: a chain from the pool's certificate N up to a root,
# N above the certificates BELOW (numbers, the leaf first), that verifies
# and passes judge_certificate; sets chain (the numbers, leaf first). Tries
# every issuer that may have signed N, in the file's order; the first
# refusal met is kept in refusal.
chain_from() {
    local n=$1 below=$2 path issuer found=""
    path="${below:+$below }$n"
    if [ -e "$work/pool/$n.root" ]; then
        judge_chain "$path" && return 0
        return 1
    fi
    for issuer in $(issuers_of "$n"); do
        found=yes
        case " $path " in *" $issuer "*) continue ;; esac
        chain_from "$issuer" "$path" && return 0
    done
    [ -n "$found" ] || [ -n "$refusal" ] || refusal=$(no_issuer "$n")
    return 1
}

# The pool's certificates that may have issued certificate N: the subject
# is N's issuer, the key identifier is the one N names (when both carry
# one), and N's signature verifies with their key.
issuers_of() {
    local n=$1 issuer aki facts number ski
    issuer=$(fact "$n" issuer) aki=$(fact "$n" aki)
    for facts in "$work/pool"/[0-9]*.facts; do
        number=${facts##*/} number=${number%.facts}
        [ "$number" != "$n" ] || continue
        [ "$(sed -n 's/^subject=//p' "$facts")" = "$issuer" ] || continue
        ski=$(sed -n 's/^ski=//p' "$facts")
        [ -z "$aki" ] || [ -z "$ski" ] || [ "$aki" = "$ski" ] || continue
        openssl verify -no_check_time -partial_chain -no-CAfile -no-CApath -no-CAstore \
            -trusted "$work/pool/$number.pem" "$work/pool/$n.pem" >/dev/null 2>&1 || continue
        echo "$number"
    done | sort -n
}

no_issuer() {
    local name
    name=$(fact "$1" subject)
    [ -n "$root_file" ] && { echo "no issuer found for the certificate $name in $where or in $root_file"; return; }
    echo "no issuer found for the certificate $name in $where, which holds no root it ends" \
         "at: give the root with --root FILE"
}

# judge_chain NUMBERS: the chain, leaf first, verifies as openssl builds it
# from these certificates alone, and each of them passes judge_certificate.
judge_chain() {
    local numbers=$1 number depth=0 top middle="$work/chain-middle.pem" lookup=()
    top=${numbers##* }
    : >"$middle"
    for number in $numbers; do
        [ "$number" = 1 ] || [ "$number" = "$top" ] || cat "$work/pool/$number.pem" >>"$middle"
    done
    [ -s "$middle" ] && lookup=(-untrusted "$middle")
    if ! openssl verify -no_check_time -show_chain -nameopt RFC2253 -no-CApath -no-CAstore \
        -CAfile "$work/pool/$top.pem" "${lookup[@]}" "$work/pool/1.pem" >"$work/chain.log" 2>&1; then
        local subject reason
        reason=$(sed -n 's/^error [0-9]* at [0-9]* depth lookup: //p' "$work/chain.log" | sed -n 1p)
        subject=$(grep -B1 -m1 '^error [0-9]* at' "$work/chain.log" | sed -n 1p)
        [ -n "$refusal" ] || refusal="the certificate $subject in $where does not verify: $reason"
        return 1
    fi
    for number in $numbers; do
        judge_certificate "$number" "$depth" || return 1
        depth=$((depth + 1))
    done
    chain=$numbers
}

# judge_certificate N DEPTH: the dates and usages of the pool's certificate
# N at DEPTH in the chain; a refusal goes to refusal, unless an earlier one
# is there.
judge_certificate() {
    local n=$1 depth=$2 name usages bits reason=""
    name=$(fact "$n" subject)
    usages=$(fact "$n" eku | tr ',' '\n' | sed 's/^ *//')
    bits=$(fact "$n" usage | tr ',' '\n' | sed 's/^ *//')
    if [ "$(epoch_of "$(fact "$n" notBefore)")" -gt "$now" ]; then
        reason="the certificate $name is not valid before $(fact "$n" notBefore)"
    elif [ "$(epoch_of "$(fact "$n" notAfter)")" -le "$now" ]; then
        reason="the certificate $name expired on $(fact "$n" notAfter)"
    # No extended key usage, or anyExtendedKeyUsage, leaves it unrestricted.
    elif [ -n "$usages" ] && ! grep -qxE "Code Signing|Any Extended Key Usage" <<<"$usages"; then
        if [ "$depth" -gt 0 ]; then
            reason="the certificate $name in $where limits its chain to $(listed "$usages"), which leaves out Code Signing"
        else
            reason="the certificate $name is not for code signing: its extended key usage ($(listed "$usages")) leaves out Code Signing, and Windows refuses such a signature"
        fi
    elif [ "$depth" -eq 0 ]; then
        # osslsigncode takes a leaf's anyExtendedKeyUsage as no code signing:
        # it would sign, then fail to verify what it signed.
        if grep -qx "Any Extended Key Usage" <<<"$usages" && ! grep -qx "Code Signing" <<<"$usages"; then
            reason="the certificate $name names anyExtendedKeyUsage without Code Signing: Windows takes it as unrestricted, but osslsigncode verifies no signature of it, so the release cannot be checked here; a certificate with Code Signing, or with no extended key usage, can"
        elif [ -n "$bits" ] && ! grep -qx "Digital Signature" <<<"$bits"; then
            reason="the certificate $name may not sign: its key usage ($(listed "$bits")) leaves out Digital Signature"
        fi
    fi
    [ -n "$reason" ] || return 0
    [ -n "$refusal" ] || refusal=$reason
    return 1
}

# A chain that ends within 30 days, signed without a time stamp.
warn_of_early_expiry() {
    [ ${#timestamps[@]} -eq 0 ] && [ -n "$chain_expires" ] || return 0
    [ "$(epoch_of "$chain_expires")" -le $(($(date -u +%s) + 30 * 86400)) ] || return 0
    warn "the certificate $chain_expires_name expires on $chain_expires; a signature" \
         "without a time stamp stops verifying then: sign with --timestamp URL to keep it valid"
}

# An ECDSA key, which Windows XP cannot verify: elliptic curves came to
# Windows with Vista, and the program runs from XP SP3 on.
warn_of_ecdsa() {
    [[ "$(openssl x509 -in "$1" -noout -text)" == *"Public Key Algorithm: id-ecPublicKey"* ]] || return 0
    warn "the key of $(subject_of "$1") is ECDSA: Windows XP, which the program supports," \
         "verifies no ECDSA signature, so there the release shows as not verified;" \
         "an RSA key is verified from XP SP3 on"
}
