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
    local signed=$1 work=$2 url number=0 asked=() list=""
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
    capture list joined "${asked[@]}" || true
    fail "no time stamp server gave a time stamp that holds:" \
         "$list"
}

# ask_for_stamp URL FOLDER VALUE UNSTAMPED SIGNED: osslsigncode adds to
# UNSTAMPED the stamp of URL, through the relay, as SIGNED; the stamp is
# judged against the query it answers and VALUE, the signature value it
# must stamp. Else sets stamp_failure, the reason, and stamp_refused when
# a stamp came and is refused.
ask_for_stamp() {
    local url=$1 folder=$2 value=$3 unstamped=$4 signed=$5 status=0 outcome i said="" port=""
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
        capture said tail -n 1 "$folder/relay.log"
        stamp_failure="it could not be asked: $said"
        return 1
    fi
    # The relay bounds the server's time; timeout bounds osslsigncode's.
    capture port cat "$folder/port" || true
    run_waited "$folder/osslsigncode.log" timeout --foreground -k 5 $((timestamp_timeout + 5)) \
        "$osslsigncode_program" add -ts "http://127.0.0.1:$port/" -h sha256 \
        -in "$unstamped" -out "$signed" || status=$?
    stop_relay
    capture outcome cat "$folder/outcome" 2>/dev/null || outcome=""
    case "$outcome" in
        answered) ;;
        "")
            case "$status" in
                124 | 137) stamp_failure="no answer within $timestamp_timeout s" ;;
                *) capture said last_report_line "$folder/osslsigncode.log"
                   stamp_failure="osslsigncode asked it nothing: $said" ;;
            esac
            return 1 ;;
        *) stamp_failure=$outcome
           return 1 ;;
    esac
    judge_answer "$folder" "$value" || return 1
    if [ "$status" -ne 0 ]; then
        capture said last_report_line "$folder/osslsigncode.log"
        stamp_failure="osslsigncode could not add its stamp: $said"
        return 1
    fi
    # What is shipped is the stamp judged.
    extract_signature "$signed" "$folder"
    take_apart "${signed}.pem" "$folder/stamped"
    rm -f "$signed.pem"
    cmp -s "$folder/stamped/0.tst" "$folder/token.der" ||
        fail "osslsigncode added to the signature another time stamp than the one $url gave"
}

# The last line of osslsigncode's report of LOG.
last_report_line() { osslsigncode_report "$1" | tail -n 1; }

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
    local folder=$1 value=$2 status said="" imprint="" digest="" reason=""
    if ! openssl ts -reply -in "$folder/answer.tsr" -text >"$folder/answer.txt" 2>"$folder/openssl.log" ||
        ! openssl ts -reply -in "$folder/answer.tsr" -token_out -out "$folder/token.der" 2>/dev/null; then
        capture status sed -n 's/^Status: //p' "$folder/answer.txt" 2>/dev/null
        case "$status" in
            "" | Granted* ) stamp_failure="its answer is no time stamp (no RFC 3161 reply)" ;;
            *) capture said sed -n 's/^Status description: //p' "$folder/answer.txt"
               stamp_failure="its answer is no time stamp: it says ${status%.} ($said)" ;;
        esac
        return 1
    fi
    openssl ts -query -in "$folder/query.tsq" -text >"$folder/query.txt" 2>/dev/null ||
        { stamp_failure="osslsigncode sent no RFC 3161 query"; return 1; }
    capture imprint imprint_in "$folder/query.txt" || true
    capture digest digest_of "$folder/query.txt" "$value" || true
    [ "$imprint" = "$digest" ] ||
        fail "osslsigncode asked for a time stamp of other bytes than its signature"
    capture stamp_failure stamp_signer_refusal "$folder/token.der" "$folder"
    [ -n "$stamp_failure" ] || capture stamp_failure stamp_binding_refusal "$folder"
    if [ -z "$stamp_failure" ] && [ -n "$tsa_root" ] &&
        ! openssl ts -verify -queryfile "$folder/query.tsq" -in "$folder/answer.tsr" \
            -CAfile "$tsa_root" >"$folder/verify.log" 2>&1; then
        capture reason verify_reason "$folder/verify.log"
        stamp_failure="it does not verify against $tsa_root ($reason):"
        stamp_failure+=" it comes from another authority, or it is damaged"
    fi
    [ -n "$stamp_failure" ] || return 0
    stamp_refused=yes
    return 1
}

# stamp_binding_refusal FOLDER: why the answer does not answer the query:
# another nonce, or another imprint; nothing when it does.
stamp_binding_refusal() {
    local folder=$1 sent got answer_has="" query_has=""
    capture sent sed -n 's/^Nonce: //p' "$folder/query.txt"
    capture got sed -n 's/^Nonce: //p' "$folder/answer.txt"
    if [ -n "$sent" ] && [ "$sent" != unspecified ] && [ "$got" != "$sent" ]; then
        echo "its nonce, $got, is not $sent, the one sent: it answers another query (RFC 3161 asks" \
             "the client to check it)"
        return
    fi
    # Another imprint, or the same one by another hash.
    capture answer_has imprint_in "$folder/answer.txt" || true
    capture query_has imprint_in "$folder/query.txt" || true
    if [ "$answer_has" = "$query_has" ]; then
        capture answer_has hash_in "$folder/answer.txt" || true
        capture query_has hash_in "$folder/query.txt" || true
    fi
    if [ "$answer_has" != "$query_has" ]; then
        echo "it stamps other data than this signature: its imprint is not the one sent"
    fi
}

# stamp_signer_refusal TOKEN FOLDER: why the signer of the time stamp TOKEN
# (DER) is not one that Windows and RFC 3161 accept; nothing when it is.
stamp_signer_refusal() {
    local token=$1 folder=$2 usage name reason="" usages=""
    if ! openssl cms -verify -noverify -inform DER -in "$token" -signer "$folder/stamp-signer.pem" \
        -out /dev/null >"$folder/signer.log" 2>&1; then
        capture reason openssl_reason "$folder/signer.log" || true
        echo "its signature does not verify, or it carries no certificate of its signer" \
             "($reason)"
        return
    fi
    capture name subject_of "$folder/stamp-signer.pem"
    capture usage extended_key_usage "$folder/stamp-signer.pem" || usage=""
    [ "$usage" != $'X509v3 Extended Key Usage: critical\nTime Stamping' ] || return 0
    case "$usage" in
        "") usage="no extended key usage" ;;
        *": critical"*) capture usages stamp_usages "$usage"
                        usage="the extended key usage $usages, critical" ;;
        *) capture usages stamp_usages "$usage"
           usage="the extended key usage $usages, not critical" ;;
    esac
    echo "its signer, $name, has $usage: a time-stamp authority's must be Time Stamping" \
         "alone and critical (RFC 3161), else Windows ignores the stamp"
}
extended_key_usage() {
    openssl x509 -in "$1" -noout -ext extendedKeyUsage 2>/dev/null | sed 's/^ *//'
}
stamp_usages() {
    local usages=""
    capture usages usage_lines "$1" || true
    listed "$usages"
}
usage_lines() { sed 1d <<<"$1" | tr ',' '\n' | sed 's/^ *//'; }

# The imprint and its hash in the text of a query or reply (openssl ts -text).
imprint_in() {
    awk '/^Message data:/ { on = 1; next }
         on && /^ +[0-9a-f]+ - / { sub(/^ +[0-9a-f]+ - /, ""); printf "%s", substr($0, 1, 47); next }
         on { exit }' "$1" | tr -d ' -'
}
hash_in() { sed -n 's/^Hash Algorithm: //p' "$1" | sed -n 1p; }
# digest_of TEXT FILE: FILE's digest by the hash of TEXT, in hex.
digest_of() {
    local hash=""
    capture hash hash_in "$1" || true
    openssl dgst "-$hash" -r "$2" | cut -d' ' -f1
}

# Why openssl ts -verify failed: the certificate's error, or openssl's reason.
verify_reason() {
    local reason
    capture reason first_line sed -n 's/.*Verify error://p' "$1"
    [ -n "$reason" ] || capture reason openssl_reason "$1" || true
    echo "$reason"
}
