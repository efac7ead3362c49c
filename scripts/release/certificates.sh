# shellcheck shell=bash
# The certificate chain, read as Windows and RFC 5280 read it: the chain is
# built from the leaf up to a root, each issuer found by its name, its key
# identifier and the signature it made, trying every candidate; only the
# chain that verifies is judged and shipped, and each refusal names its
# certificate and its cause.

epoch_of() { date -u -d "$1" +%s; }

# date_is DATE OPERATOR EPOCH: [ DATE's epoch OPERATOR EPOCH ].
date_is() {
    local epoch=""
    capture epoch epoch_of "$1" || true
    test "$epoch" "$2" "$3"
}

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
# fact_lines N NAME: a fact that lists values, one a line.
fact_lines() { fact "$1" "$2" | tr ',' '\n' | sed 's/^ *//'; }

# The self-signed certificates of FILE, the roots it holds, as PEM; FOLDER
# is for the work.
roots_in() {
    local folder=$2 certificate split=()
    split_certificates "$1" "$folder"
    capture_lines split numbered "$folder"
    for certificate in "${split[@]}"; do
        if certificate_facts "$certificate" |
            awk -F= '$1 == "subject" { s = substr($0, 9) } $1 == "issuer" { i = substr($0, 8) }
                     END { exit s != i }'; then
            cat "$certificate"
        fi
    done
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
    local refusal="" chain="" now given=() anchors=()
    if [ -n "$root_file" ]; then
        cp "$root_file" "$work/anchors.pem"
    else
        roots_in "$certificates" "$work/file-roots" >"$work/anchors.pem"
    fi
    # The pool: the leaf, then the file's certificates, then the roots.
    split_certificates "$certificates" "$work/given"
    split_certificates "$work/anchors.pem" "$work/anchor-list"
    capture_lines given numbered "$work/given"
    capture_lines anchors numbered "$work/anchor-list"
    fill_pool "given|$leaf" "${given[@]/#/given|}" "${anchors[@]/#/root|}"

    capture now date -u +%s
    if ! chain_from 1 ""; then
        local leaf_name=""
        [ -n "$refusal" ] || capture leaf_name fact 1 subject || true
        fail "${refusal:-no chain of $leaf_name verifies}"
    fi
    : >"$work/chain-certificates.pem"
    chain_expires="" chain_expires_name=""
    local earliest="" ends ends_on=""
    for number in $chain; do
        [ ! -e "$work/pool/$number.given" ] || cat "$work/pool/$number.pem" >>"$work/chain-certificates.pem"
        capture ends_on fact "$number" notAfter || true
        capture ends epoch_of "$ends_on"
        if [ -z "$earliest" ] || [ "$ends" -lt "$earliest" ]; then
            earliest=$ends
            chain_expires=$ends_on
            capture chain_expires_name fact "$number" subject
        fi
    done
}

# fill_pool KIND|FILE...: the pool of $work/pool (KIND given or root),
# each certificate once, as pool/N.pem with its facts in
# pool/N.facts; pool/N.given marks one that the file gave, pool/N.root one
# to end at.
fill_pool() {
    local entry kind certificate fingerprint number n=0
    mkdir "$work/pool"
    : >"$work/pool.fingerprints"
    for entry in "$@"; do
        kind=${entry%%|*} certificate=${entry#*|}
        certificate_facts "$certificate" >"$work/pool/facts"
        capture fingerprint sed -n 's/^fingerprint=//p' "$work/pool/facts"
        capture number pool_number "$fingerprint" || number=""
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
# The pool's number of the certificate of a fingerprint.
pool_number() { grep -nxF "$1" "$work/pool.fingerprints" | cut -d: -f1; }

# issuers_that_verify CERTIFICATES ANCHORS: as PEM, the certificate
# authorities of CERTIFICATES, below the roots, that issued one of them,
# found by name, key identifier and signature: every candidate, as Windows'
# chain engine tries them. Given to openssl as trusted, they are taken
# before the certificates that a signature carries, so that a decoy of an
# authority's name and key identifier, of another key, listed first, does
# not stand in for it; the chain must still end at a root of ANCHORS.
issuers_that_verify() {
    local number issuer numbers="" issuers="" subject="" issued_by="" given=() anchors=()
    split_certificates "$1" "$work/given"
    split_certificates "$2" "$work/anchor-list"
    capture_lines given numbered "$work/given"
    capture_lines anchors numbered "$work/anchor-list"
    fill_pool "${given[@]/#/given|}" "${anchors[@]/#/root|}"
    capture numbers given_numbers || true
    for number in $numbers; do
        [ ! -e "$work/pool/$number.root" ] || continue
        capture issuers issuers_of "$number" || true
        for issuer in $issuers; do
            [ ! -e "$work/pool/$issuer.root" ] || continue
            capture subject fact "$issuer" subject || true
            capture issued_by fact "$issuer" issuer || true
            [ "$subject" = "$issued_by" ] || echo "$issuer"
        done
    done | sort -nu | while read -r issuer; do cat "$work/pool/$issuer.pem"; done
}
# The pool's numbers of the certificates that the file gave.
given_numbers() {
    local file
    for file in "$work/pool"/*.given; do
        [ -e "$file" ] || continue
        file=${file##*/}
        echo "${file%.given}"
    done
}

# chain_from N BELOW: a chain from the pool's certificate N up to a root,
# N above the certificates BELOW (numbers, the leaf first), that verifies
# and passes judge_certificate; sets chain (the numbers, leaf first). Tries
# every issuer that may have signed N, in the file's order; the first
# refusal met is kept in refusal.
chain_from() {
    local n=$1 below=$2 path issuer found="" issuers=""
    path="${below:+$below }$n"
    if [ -e "$work/pool/$n.root" ]; then
        judge_chain "$path" && return 0
        return 1
    fi
    capture issuers issuers_of "$n" || true
    for issuer in $issuers; do
        found=yes
        case " $path " in *" $issuer "*) continue ;; esac
        chain_from "$issuer" "$path" && return 0
    done
    [ -n "$found" ] || [ -n "$refusal" ] || capture refusal no_issuer "$n"
    return 1
}

# The pool's certificates that may have issued certificate N: the subject
# is N's issuer, the key identifier is the one N names (when both carry
# one), and N's signature verifies with their key.
issuers_of() {
    local n=$1 issuer aki facts number ski subject=""
    capture issuer fact "$n" issuer || true
    capture aki fact "$n" aki
    for facts in "$work/pool"/[0-9]*.facts; do
        number=${facts##*/} number=${number%.facts}
        [ "$number" != "$n" ] || continue
        capture subject sed -n 's/^subject=//p' "$facts" || true
        [ "$subject" = "$issuer" ] || continue
        capture ski sed -n 's/^ski=//p' "$facts"
        [ -z "$aki" ] || [ -z "$ski" ] || [ "$aki" = "$ski" ] || continue
        openssl verify -no_check_time -partial_chain -no-CAfile -no-CApath -no-CAstore \
            -trusted "$work/pool/$number.pem" "$work/pool/$n.pem" >/dev/null 2>&1 || continue
        echo "$number"
    done | sort -n
}

no_issuer() {
    local name
    capture name fact "$1" subject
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
        capture reason first_line sed -n 's/^error [0-9]* at [0-9]* depth lookup: //p' "$work/chain.log"
        capture subject first_line grep -B1 -m1 '^error [0-9]* at' "$work/chain.log"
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
    local n=$1 depth=$2 name usages bits reason="" begins="" ends="" list=""
    capture name fact "$n" subject
    capture usages fact_lines "$n" eku
    capture bits fact_lines "$n" usage
    capture begins fact "$n" notBefore || true
    capture ends fact "$n" notAfter || true
    if date_is "$begins" -gt "$now"; then
        reason="the certificate $name is not valid before $begins"
    elif date_is "$ends" -le "$now"; then
        reason="the certificate $name expired on $ends"
    # No extended key usage, or anyExtendedKeyUsage, leaves it unrestricted.
    elif [ -n "$usages" ] && ! grep -qxE "Code Signing|Any Extended Key Usage" <<<"$usages"; then
        capture list listed "$usages"
        if [ "$depth" -gt 0 ]; then
            reason="the certificate $name in $where limits its chain to $list, which leaves out Code Signing"
        else
            reason="the certificate $name is not for code signing: its extended key usage ($list) leaves out Code Signing, and Windows refuses such a signature"
        fi
    elif [ "$depth" -eq 0 ]; then
        # osslsigncode takes a leaf's anyExtendedKeyUsage as no code signing:
        # it would sign, then fail to verify what it signed.
        if grep -qx "Any Extended Key Usage" <<<"$usages" && ! grep -qx "Code Signing" <<<"$usages"; then
            reason="the certificate $name names anyExtendedKeyUsage without Code Signing: Windows takes it as unrestricted, but osslsigncode verifies no signature of it, so the release cannot be checked here; a certificate with Code Signing, or with no extended key usage, can"
        elif [ -n "$bits" ] && ! grep -qx "Digital Signature" <<<"$bits"; then
            capture list listed "$bits"
            reason="the certificate $name may not sign: its key usage ($list) leaves out Digital Signature"
        fi
    fi
    [ -n "$reason" ] || return 0
    [ -n "$refusal" ] || refusal=$reason
    return 1
}

# A chain that ends within 30 days, signed without a time stamp.
warn_of_early_expiry() {
    local now=""
    [ ${#timestamps[@]} -eq 0 ] && [ -n "$chain_expires" ] || return 0
    capture now date -u +%s || true
    date_is "$chain_expires" -le $((now + 30 * 86400)) || return 0
    warn "the certificate $chain_expires_name expires on $chain_expires; a signature" \
         "without a time stamp stops verifying then: sign with --timestamp URL to keep it valid"
}

# An ECDSA key, which Windows XP cannot verify: elliptic curves came to
# Windows with Vista, and the program runs from XP SP3 on.
warn_of_ecdsa() {
    local text="" subject=""
    capture text openssl x509 -in "$1" -noout -text || true
    [[ "$text" == *"Public Key Algorithm: id-ecPublicKey"* ]] || return 0
    capture subject subject_of "$1" || true
    warn "the key of $subject is ECDSA: Windows XP, which the program supports," \
         "verifies no ECDSA signature, so there the release shows as not verified;" \
         "an RSA key is verified from XP SP3 on"
}
