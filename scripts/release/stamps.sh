# shellcheck shell=bash
# Time stamps, judged as Windows and RFC 3161 judge them before one is
# shipped: the stamp's signer has the timeStamping extended key usage,
# critical and alone; the stamp is of this signature (its imprint) and
# answers the query sent (its nonce); its chain ends at --tsa-root. The
# servers of --timestamp are asked in turn, each through stamp_relay.py,
# which keeps the query and the answer and says what happened; a server
# whose stamp fails is named with the reason and passed over.

# stamp_program SIGNED WORK: SIGNED with the time stamp of the first server
# whose stamp holds; sets stamped_by. A server that gives none costs no
# second signature, and a token no second login.
stamp_program() {
    local signed=$1 work=$2 url number=0 asked=()
    mv "$signed" "$work/unstamped.exe"
    extract_signature "$work/unstamped.exe" "$work"
    take_apart "$work/unstamped.exe.pem" "$work/unstamped"
    for url in "${timestamps[@]}"; do
        number=$((number + 1))
        say "asking $url for a time stamp (for at most $timestamp_timeout s)"
        if ask_for_stamp "$url" "$work/stamp-$number" "$work/unstamped/0.value" \
            "$work/unstamped.exe" "$signed"; then
            stamped_by=$url
            return
        fi
        rm -f "$signed"
        if [ -n "$stamp_refused" ]; then
            say "the time stamp from $url is refused: $stamp_failure"
            asked+=("$url (stamp refused: $stamp_failure)")
        else
            say "the time stamp server $url gave no time stamp: $stamp_failure"
            asked+=("$url ($stamp_failure)")
        fi
    done
    fail "no time stamp server gave a time stamp that holds:" \
         "$(printf '%s\n' "${asked[@]}" | paste -sd';' | sed 's/;/; /g')"
}

# ask_for_stamp URL FOLDER VALUE UNSTAMPED SIGNED: osslsigncode adds to
# UNSTAMPED the stamp of URL, through the relay, as SIGNED; the stamp is
# judged against the query it answers and VALUE, the signature value it
# must stamp. Else sets stamp_failure, the reason, and stamp_refused when
# a stamp came and is refused.
ask_for_stamp() {
    local url=$1 folder=$2 value=$3 unstamped=$4 signed=$5 status=0 outcome i
    stamp_failure="" stamp_refused=""
    mkdir "$folder"
    /usr/bin/python3 "$root/scripts/release/stamp_relay.py" "$url" "$timestamp_timeout" "$folder" \
        </dev/null >"$folder/relay.log" 2>&1 &
    relay=$!
    for ((i = 0; i < 200; i++)); do
        [ ! -s "$folder/port" ] || break
        kill -0 "$relay" 2>/dev/null || break
        sleep 0.05
    done
    if [ ! -s "$folder/port" ]; then
        stop_relay
        stamp_failure="it could not be asked: $(tail -n 1 "$folder/relay.log")"
        return 1
    fi
    # The relay bounds the server's time; timeout bounds osslsigncode's.
    run_waited "$folder/osslsigncode.log" timeout --foreground -k 5 $((timestamp_timeout + 5)) \
        "$osslsigncode_program" add -ts "http://127.0.0.1:$(cat "$folder/port")/" -h sha256 \
        -in "$unstamped" -out "$signed" || status=$?
    stop_relay
    outcome=$(cat "$folder/outcome" 2>/dev/null) || outcome=""
    case "$outcome" in
        answered) ;;
        "")
            case "$status" in
                124 | 137) stamp_failure="no answer within $timestamp_timeout s" ;;
                *) stamp_failure="osslsigncode asked it nothing: $(osslsigncode_report \
                       "$folder/osslsigncode.log" | tail -n 1)" ;;
            esac
            return 1 ;;
        *) stamp_failure=$outcome
           return 1 ;;
    esac
    judge_answer "$folder" "$value" || return 1
    if [ "$status" -ne 0 ]; then
        stamp_failure="osslsigncode could not add its stamp: $(osslsigncode_report \
            "$folder/osslsigncode.log" | tail -n 1)"
        return 1
    fi
    # What is shipped is the stamp judged.
    extract_signature "$signed" "$folder"
    take_apart "${signed}.pem" "$folder/stamped"
    rm -f "$signed.pem"
    cmp -s "$folder/stamped/0.tst" "$folder/token.der" ||
        fail "osslsigncode added to the signature another time stamp than the one $url gave"
}

relay=""
stop_relay() {
    [ -n "$relay" ] || return 0
    kill "$relay" 2>/dev/null || true
    wait "$relay" 2>/dev/null || true
    relay=""
}

# judge_answer FOLDER VALUE: the relay's answer.tsr is a time stamp that
# holds for query.tsq and the signature value VALUE; leaves token.der.
# Else sets stamp_failure, and stamp_refused for a stamp refused.
judge_answer() {
    local folder=$1 value=$2 status
    if ! openssl ts -reply -in "$folder/answer.tsr" -text >"$folder/answer.txt" 2>"$folder/openssl.log" ||
        ! openssl ts -reply -in "$folder/answer.tsr" -token_out -out "$folder/token.der" 2>/dev/null; then
        status=$(sed -n 's/^Status: //p' "$folder/answer.txt" 2>/dev/null)
        case "$status" in
            "" | Granted* ) stamp_failure="its answer is no time stamp (no RFC 3161 reply)" ;;
            *) stamp_failure="its answer is no time stamp: it says ${status%.} ($(sed -n \
                   's/^Status description: //p' "$folder/answer.txt"))" ;;
        esac
        return 1
    fi
    openssl ts -query -in "$folder/query.tsq" -text >"$folder/query.txt" 2>/dev/null ||
        { stamp_failure="osslsigncode sent no RFC 3161 query"; return 1; }
    [ "$(imprint_in "$folder/query.txt")" = "$(digest_of "$folder/query.txt" "$value")" ] ||
        fail "osslsigncode asked for a time stamp of other bytes than its signature"
    stamp_failure=$(stamp_signer_refusal "$folder/token.der" "$folder")
    [ -n "$stamp_failure" ] || stamp_failure=$(stamp_binding_refusal "$folder")
    if [ -z "$stamp_failure" ] && [ -n "$tsa_root" ] &&
        ! openssl ts -verify -queryfile "$folder/query.tsq" -in "$folder/answer.tsr" \
            -CAfile "$tsa_root" >"$folder/verify.log" 2>&1; then
        stamp_failure="it does not verify against $tsa_root ($(verify_reason "$folder/verify.log")):"
        stamp_failure+=" it comes from another authority, or it is damaged"
    fi
    [ -n "$stamp_failure" ] || return 0
    stamp_refused=yes
    return 1
}

# stamp_binding_refusal FOLDER: why the answer does not answer the query:
# another nonce, or another imprint; nothing when it does.
stamp_binding_refusal() {
    local folder=$1 sent got
    sent=$(sed -n 's/^Nonce: //p' "$folder/query.txt")
    got=$(sed -n 's/^Nonce: //p' "$folder/answer.txt")
    if [ -n "$sent" ] && [ "$sent" != unspecified ] && [ "$got" != "$sent" ]; then
        echo "its nonce, $got, is not $sent, the one sent: it answers another query (RFC 3161 asks" \
             "the client to check it)"
    elif [ "$(imprint_in "$folder/answer.txt")" != "$(imprint_in "$folder/query.txt")" ] ||
        [ "$(hash_in "$folder/answer.txt")" != "$(hash_in "$folder/query.txt")" ]; then
        echo "it stamps other data than this signature: its imprint is not the one sent"
    fi
}

# stamp_signer_refusal TOKEN FOLDER: why the signer of the time stamp TOKEN
# (DER) is not one that Windows and RFC 3161 accept; nothing when it is.
stamp_signer_refusal() {
    local token=$1 folder=$2 usage name
    if ! openssl cms -verify -noverify -inform DER -in "$token" -signer "$folder/stamp-signer.pem" \
        -out /dev/null >"$folder/signer.log" 2>&1; then
        echo "its signature does not verify, or it carries no certificate of its signer" \
             "($(openssl_reason "$folder/signer.log"))"
        return
    fi
    name=$(subject_of "$folder/stamp-signer.pem")
    usage=$(openssl x509 -in "$folder/stamp-signer.pem" -noout -ext extendedKeyUsage 2>/dev/null |
        sed 's/^ *//') || usage=""
    [ "$usage" != $'X509v3 Extended Key Usage: critical\nTime Stamping' ] || return 0
    case "$usage" in
        "") usage="no extended key usage" ;;
        *": critical"*) usage="the extended key usage $(stamp_usages "$usage"), critical" ;;
        *) usage="the extended key usage $(stamp_usages "$usage"), not critical" ;;
    esac
    echo "its signer, $name, has $usage: a time-stamp authority's must be Time Stamping" \
         "alone and critical (RFC 3161), else Windows ignores the stamp"
}
stamp_usages() { listed "$(sed 1d <<<"$1" | tr ',' '\n' | sed 's/^ *//')"; }

# The imprint and its hash in the text of a query or reply (openssl ts -text).
imprint_in() {
    awk '/^Message data:/ { on = 1; next }
         on && /^ +[0-9a-f]+ - / { sub(/^ +[0-9a-f]+ - /, ""); printf "%s", substr($0, 1, 47); next }
         on { exit }' "$1" | tr -d ' -'
}
hash_in() { sed -n 's/^Hash Algorithm: //p' "$1" | sed -n 1p; }
# digest_of TEXT FILE: FILE's digest by the hash of TEXT, in hex.
digest_of() { openssl dgst "-$(hash_in "$1")" -r "$2" | cut -d' ' -f1; }

# Why openssl ts -verify failed: the certificate's error, or openssl's reason.
verify_reason() {
    local reason
    reason=$(sed -n 's/.*Verify error://p' "$1" | sed -n 1p)
    echo "${reason:-$(openssl_reason "$1")}"
}
