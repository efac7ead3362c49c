# shellcheck shell=bash
# The options of scripts/release.sh, all read and checked before anything on
# disk changes: a mistake ends the run with status 2 and leaves the previous
# build/release/ as it was.

usage() {
    cat <<'USAGE'
usage: scripts/release.sh                  build the program, unsigned
       scripts/release.sh SIGNING [--root FILE] [--timestamp URL]...
                          [--timestamp-timeout SECONDS] [--tsa-root FILE]
       scripts/release.sh --attach FILE [--root FILE] [--tsa-root FILE] [--require-trust]

Signing, by one of:
  --pkcs12 FILE --password-file FILE
        the key and its certificate chain in a PKCS#12 FILE, opened with the
        password in the password FILE
  --pkcs11-module FILE --key URI --certs FILE --pin-file FILE
        a key on a token: the token's PKCS#11 module, the key's pkcs11: URI
        (RFC 7512, without the PIN), its certificate chain as PEM, leaf
        first, and the PIN

  A password or PIN file holds the secret alone, on one line ended by a
  line feed; it may be a pipe or a file descriptor (/dev/fd/N) as well as
  a regular file.

  --root FILE       the roots (PEM) the chain may end at, when the chain
                    given stops below its root; else a root in it serves
  --timestamp URL   an RFC 3161 time stamp server; given more than once, the
                    servers are asked in order and the first that answers
                    stamps the signature
  --timestamp-timeout SECONDS
                    how long each server may take to answer before the next
                    is asked (default 30)
  --tsa-root FILE   the root (PEM) the time stamp must verify against

--attach FILE
        attach a signature made elsewhere: a detached signature (PEM or DER
        PKCS#7) or the signed QuolbeChannel.exe itself. It must cover the
        program built here, byte for byte, and name it "Tarvix Quolbe
        Pellwick"; the release is then written as for any signed release,
        and the script prints each signature's signer, issuer, digest,
        description, time stamp and trust.
  --root FILE       the roots (PEM) you trust: a signature is called valid
                    only when its chain ends at one of them. Without it, the
                    trust line says that the signer is unverified.
  --tsa-root FILE   the root (PEM) its time stamps must verify against
  --require-trust   end with status 1, writing no release, unless every
                    signature is valid now or through its time stamp;
                    needs --root

OSSLSIGNCODE names the osslsigncode to use (default: the one on PATH).
QUOLBE_SECRET_DIR is the folder in memory where a secret read from a pipe
is copied while the run lasts (default: /dev/shm).
USAGE
    exit 0
}

pkcs12="" password_file="" pkcs11_module="" key_uri="" certs="" pin_file=""
attach="" root_file="" tsa_root="" timestamps=() timestamp_timeout="" require_trust=""
road="unsigned"

# set_once NAME VALUE OPTION: an option that may be given once.
set_once() {
    [ -z "${!1}" ] || usage_error "$3 is given twice"
    printf -v "$1" '%s' "$2"
}

# set_path_once NAME PATH OPTION: set_once, with PATH made absolute.
set_path_once() {
    local path=""
    capture path absolute "$2" || true
    set_once "$1" "$path" "$3"
}

parse_options() {
    while [ $# -gt 0 ]; do
        case "$1" in
            -h | --help) usage ;;
            --require-trust)
                set_once require_trust yes "$1"
                shift ;;
            --pkcs12 | --password-file | --pkcs11-module | --key | --certs | --pin-file | \
                --attach | --root | --tsa-root | --timestamp | --timestamp-timeout)
                [ $# -ge 2 ] || usage_error "$1 needs a value"
                case "$1" in
                    --pkcs12) set_path_once pkcs12 "$2" "$1" ;;
                    --password-file) set_path_once password_file "$2" "$1" ;;
                    --pkcs11-module) set_path_once pkcs11_module "$2" "$1" ;;
                    --key) set_once key_uri "$2" "$1" ;;
                    --certs) set_path_once certs "$2" "$1" ;;
                    --pin-file) set_path_once pin_file "$2" "$1" ;;
                    --attach) set_path_once attach "$2" "$1" ;;
                    --root) set_path_once root_file "$2" "$1" ;;
                    --tsa-root) set_path_once tsa_root "$2" "$1" ;;
                    --timestamp) timestamps+=("$2") ;;
                    --timestamp-timeout) set_once timestamp_timeout "$2" "$1" ;;
                esac
                shift 2 ;;
            *) usage_error "unknown argument: $1" ;;
        esac
    done
}

# Which road the options take, and that they fit together.
check_options() {
    local token_options="$pkcs11_module$key_uri$certs$pin_file" url missing=()
    if [ -n "$attach" ]; then
        [ -z "$pkcs12$password_file$token_options${timestamps[*]}$timestamp_timeout" ] ||
            usage_error "--attach takes no --pkcs12, --password-file, token option," \
                        "--timestamp or --timestamp-timeout: it signs nothing"
        [ -z "$require_trust" ] || [ -n "$root_file" ] ||
            usage_error "--require-trust needs --root FILE, the roots you trust: without" \
                        "one the signer cannot be verified"
        road=attach
    elif [ -n "$pkcs12$password_file" ]; then
        [ -z "$token_options" ] ||
            usage_error "--pkcs12 and the token's options exclude each other: sign with one key"
        [ -n "$pkcs12" ] || usage_error "--password-file needs --pkcs12"
        [ -n "$password_file" ] || usage_error "--pkcs12 needs --password-file"
        road=pkcs12
    elif [ -n "$token_options" ]; then
        [ -n "$pkcs11_module" ] || missing+=(--pkcs11-module)
        [ -n "$key_uri" ] || missing+=(--key)
        [ -n "$certs" ] || missing+=(--certs)
        [ -n "$pin_file" ] || missing+=(--pin-file)
        [ ${#missing[@]} -eq 0 ] ||
            usage_error "a key on a token also needs ${missing[*]}"
        check_key_uri
        road=token
    else
        [ ${#timestamps[@]} -eq 0 ] || usage_error "--timestamp needs a key to sign with"
        [ -z "$root_file" ] || usage_error "--root needs a key to sign with, or --attach"
        [ -z "$tsa_root" ] || usage_error "--tsa-root needs --timestamp, or --attach"
    fi
    [ "$road" = attach ] || [ -z "$require_trust" ] ||
        usage_error "--require-trust goes with --attach: a signing run always requires it"
    if [ "$road" != attach ] && [ -n "$tsa_root" ] && [ ${#timestamps[@]} -eq 0 ]; then
        usage_error "--tsa-root needs --timestamp, or --attach"
    fi
    [ -z "$timestamp_timeout" ] || [ ${#timestamps[@]} -gt 0 ] ||
        usage_error "--timestamp-timeout needs --timestamp"
    if [ -n "$timestamp_timeout" ]; then
        [[ $timestamp_timeout =~ ^[1-9][0-9]*$ ]] && [ "$timestamp_timeout" -le 3600 ] ||
            usage_error "--timestamp-timeout $timestamp_timeout is not a number of seconds" \
                        "from 1 to 3600"
    fi
    timestamp_timeout=${timestamp_timeout:-30}
    for url in "${timestamps[@]}"; do
        case "$url" in
            http://?* | https://?*) ;;
            *) usage_error "the time stamp server $url is not an http:// or https:// URL" ;;
        esac
    done
    # A path of OSSLSIGNCODE keeps meaning what it meant where the script
    # was started.
    # shellcheck disable=SC2154  # run.sh sets it, from OSSLSIGNCODE
    case "$osslsigncode_binary" in */*) capture osslsigncode_binary absolute "$osslsigncode_binary" ;; esac
}

# The key's URI names the key only: a PIN in it (RFC 7512's pin-value, or
# pin-source, which names a file to read it from) would stand in the
# command lines of openssl and osslsigncode. Its attributes' names are read
# as RFC 7512 reads them, percent-encoding decoded, and compared without
# regard to case or blanks, so that no spelling of a PIN gets past; the
# message does not repeat the URI, which holds the PIN. openssl's PKCS#11
# engine crashes on an attribute it does not know: key_uri becomes the URI
# of the attributes it reads, and the others are named.
check_key_uri() {
    local body=$key_uri piece name pieces kept=() left=() names=""
    [[ ${key_uri,,} != pkcs11:* ]] || body=${key_uri:7}
    IFS=';?&' read -ra pieces <<<"$body"
    for piece in "${pieces[@]}"; do
        capture name uri_attribute_name "$piece"
        case "$name" in
            pin-value | pin-source)
                usage_error "the key's URI gives its PIN ($name=...), which would then stand in" \
                            "command lines: give the URI without it, and the PIN in a file with --pin-file FILE" ;;
        esac
    done
    case "${key_uri,,}" in
        pkcs11:*) ;;
        *) usage_error "the key $key_uri is not a pkcs11: URI (RFC 7512);" \
                       "pkcs11-tool --module MODULE --login --list-objects --type privkey lists the token's keys" ;;
    esac
    IFS=';' read -ra pieces <<<"${body%%\?*}"
    for piece in "${pieces[@]}"; do
        [ -n "$piece" ] || continue
        capture name uri_attribute_name "$piece"
        case "$name" in
            token | object | id | type | object-type | serial | model | manufacturer)
                [[ $piece == *=* ]] && kept+=("$name=${piece#*=}") || left+=("$name") ;;
            *) left+=("$name") ;;
        esac
    done
    [[ $body != *\?* ]] || IFS='&' read -ra pieces <<<"${body#*\?}"
    [[ $body != *\?* ]] || for piece in "${pieces[@]}"; do
        [ -n "$piece" ] || continue
        capture name uri_attribute_name "$piece"
        left+=("$name")
    done
    [ ${#kept[@]} -gt 0 ] ||
        usage_error "the key's URI $key_uri names no attribute that finds a key: token=, object=, id=, ..."
    [ ${#left[@]} -eq 0 ] || {
        capture names printf '%s\n' "${left[@]}" || true
        capture names listed "$names" || true
        warn "the key's URI names $names, which openssl's PKCS#11" \
             "engine does not read: the key is looked for without them"
    }
    printf -v key_uri '%s;' "${kept[@]}"
    key_uri="pkcs11:${key_uri%;}"
}

# The name of a URI's attribute NAME=VALUE as RFC 7512 reads it: percent-
# encoding decoded, in lower case, without blanks.
uri_attribute_name() {
    local name=${1%%=*}
    name=${name//\\/\\\\}
    printf -v name '%b' "${name//%/\\x}"
    name=${name//[[:space:]]/}
    echo "${name,,}"
}
