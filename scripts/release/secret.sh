# shellcheck shell=bash
# The password or PIN. Only openssl and osslsigncode ever read it: the
# script itself looks only at the file's kind and mode, never inside.

secrets=""

# secret_path WHAT FILE: sets secret, the path that openssl and
# osslsigncode read the secret from. A regular file is read where it is, as
# often as needed. A pipe or a terminal can be read once only: openssl
# copies it into a private folder in memory (QUOLBE_SECRET_DIR, /dev/shm by
# default), which the run's trap removes. A run killed by SIGKILL cannot
# remove it: build/release.secrets names it, and the next run removes it.
secret_path() {
    local what=$1 file=$2 mode memory=${QUOLBE_SECRET_DIR:-/dev/shm}
    [ -e "$file" ] || fail "the $what file $file does not exist"
    [ ! -d "$file" ] || fail "the $what file $file is a folder, not a file"
    [ -r "$file" ] || fail "the $what file $file cannot be read"
    if [ -f "$file" ]; then
        capture mode stat -L -c %a "$file"
        if (((8#$mode & 8#044) != 0)); then
            warn "the $what file $file can be read by others than its owner (mode $mode):" \
                 "chmod 600 it, or feed the $what through a pipe"
        fi
        secret=$file
        return
    fi
    if [ -z "$secrets" ]; then
        if [ -n "${QUOLBE_SECRET_DIR:-}" ]; then
            [ -d "$memory" ] && [ -w "$memory" ] ||
                fail "QUOLBE_SECRET_DIR names $memory, which is no folder that can be written"
        elif [ ! -w "$memory" ]; then
            memory=$work
        fi
        capture secrets mktemp -d "$memory/release-secret.XXXXXX"
        echo "$secrets" >build/release.secrets
    fi
    (umask 077 && openssl enc -none -in "$file" -out "$secrets/$what" 2>/dev/null) ||
        fail "the $what could not be read from $file"
    secret=$secrets/$what
}
