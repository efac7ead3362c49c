#!/bin/bash
# How a run of release.sh goes, whatever it signs. Without options it ships
# the program unsigned and says so. Two runs in one checkout take turns. An
# OSSLSIGNCODE that names no program is named; the one it names runs every
# step, though another is first on PATH, each with a core limit of 0. A run
# stopped by a signal, while it waits for a time stamp or while
# osslsigncode signs, ends with the signal's status, says so, and leaves
# the previous build/release/ as it was and nothing of its own; what a run
# killed by SIGKILL left, the next one removes. The release names the
# commit it was built from.
# Usage: signing_runs_test.sh SOURCE WORK TESTED_EXE
# shellcheck disable=SC2016 # the checks run by bash -c take their values as $1, $2, ...
set -euo pipefail
# shellcheck source=SCRIPTDIR/signing_lib.sh
source "$(dirname "$0")/signing_lib.sh"
# shellcheck source=SCRIPTDIR/signing_fixtures.sh
source "$(dirname "$0")/signing_fixtures.sh"
source=$1 tested=$3
set_up_test "$source"
start_tsa "$pki" silent
silent=$tsa_url
start_tsa "$pki" tsa
ours=$tsa_url

# Without options: the program as the tests drive it, its sum and the
# toolchain record, and no signature.
status=0
run_release "$copy" "$here/unsigned.log" || status=$?
cat "$here/unsigned.log"
check "without options release.sh ends with 0" [ "$status" -eq 0 ]
check "it says the program is unsigned" grep -q "^unsigned: " "$here/unsigned.log"
check "it ships the unsigned program" cmp "$release/QuolbeChannel.exe" "$tested"
check "with its sum and the toolchain record" \
    [ -s "$release/QuolbeChannel.exe.sha256" -a -s "$release/toolchain.txt" ]
check "and no signature" [ ! -e "$release/QuolbeChannel.exe.pem" ]
check "the unsigned program carries no certificate table" \
    fails quietly osslsigncode extract-signature -in "$release/QuolbeChannel.exe" -out "$here/none.p7"
check "its toolchain record says that no osslsigncode touched it" \
    grep -qx "osslsigncode: not used (the program is unsigned)" "$release/toolchain.txt"

# Two runs at once: the second waits for the first, which holds the lock
# here, and says so; neither nests its release in the other's.
flock "$copy/build/release.lock" sleep 3 &
holder=$!
sleep 0.5
status=0
run_release "$copy" "$here/second.log" &
second=$!
run_release "$copy" "$here/third.log" || status=$?
wait "$second" && second_status=0 || second_status=$?
wait "$holder"
check "a run while another holds the lock says it waits" \
    grep -q "^release: another run in this checkout holds build/release.lock: waiting for it to end" \
    "$here/second.log"
check "runs that overlap both end with 0" [ "$status" -eq 0 -a "$second_status" -eq 0 ]
check "and leave one release, not one inside the other" \
    [ -s "$release/QuolbeChannel.exe" -a ! -e "$release/release" ]


# An earlier signed release, which every run below starts from.
run_release "$copy" "$here/earlier.log" --pkcs12 "$pki/good.p12" --password-file "$pki/password" ||
    { cat "$here/earlier.log"; exit 1; }
earlier=$here/earlier
cp -r "$release" "$earlier"

# OSSLSIGNCODE that names no program.
status=0
OSSLSIGNCODE=$here/no-such-osslsigncode run_release "$copy" "$here/case.log" \
    --pkcs12 "$pki/good.p12" --password-file "$pki/password" || status=$?
cat "$here/case.log"
check "OSSLSIGNCODE naming no program ends with 1 and says so" \
    bash -c '[ "$1" -eq 1 ] && grep -qx "release: there is no program $2, which OSSLSIGNCODE names, to sign with: install Debian.s osslsigncode, or name another in OSSLSIGNCODE (Debian 12.s 2.5: bash scripts/fetch-osslsigncode-2.5.sh places it in build/tools/)" "$3"' \
    - "$status" "$here/no-such-osslsigncode" "$here/case.log"

# The osslsigncode that OSSLSIGNCODE names runs every step, the time stamp's
# too, though another is first on PATH: named/osslsigncode records each
# step and its core limit, then runs the real one (after 2 s when
# signing, once slow-signing is there), and on-path/osslsigncode must
# not run. The run is started with cores allowed.
real_osslsigncode=$(type -P "${OSSLSIGNCODE:-osslsigncode}")
mkdir "$here/named" "$here/on-path"
printf '%s\n' '#!/bin/bash' \
    "echo \"\$1 core limit \$(ulimit -c)\" >>\"$here/named.calls\"" \
    "[ \"\$1\" != sign ] || [ ! -e \"$here/slow-signing\" ] || sleep 2" \
    "exec \"$real_osslsigncode\" \"\$@\"" >"$here/named/osslsigncode"
printf '%s\n' '#!/bin/sh' "echo \"\$1\" >>\"$here/on-path.calls\"" 'exit 1' >"$here/on-path/osslsigncode"
chmod +x "$here/named/osslsigncode" "$here/on-path/osslsigncode"
status=0
(ulimit -c unlimited && PATH=$here/on-path:$PATH OSSLSIGNCODE=$here/named/osslsigncode \
    run_release "$copy" "$here/named.log" --pkcs12 "$pki/good.p12" --password-file "$pki/password" \
    --timestamp "$ours" --tsa-root "$pki/tsa-root.pem") || status=$?
cat "$here/named.log" "$here/named.calls"
check "with OSSLSIGNCODE naming another osslsigncode than PATH's, it signs and stamps" \
    [ "$status" -eq 0 ]
check "the osslsigncode on PATH never ran" [ ! -e "$here/on-path.calls" ]
check "the one named ran every step, the time stamp's too" [ "$(cut -d' ' -f1 "$here/named.calls" |
    sort -u | paste -sd' ')" = "--version add attach-signature extract-signature sign verify" ]
check "each with a core limit of 0, though the caller allows cores" \
    fails grep -qv " core limit 0\$" "$here/named.calls"
check "the toolchain record names it" grep -qxF "osslsigncode binary: $here/named/osslsigncode, of no installed package (sha256 $(sha256sum "$here/named/osslsigncode" | cut -d' ' -f1))" "$release/toolchain.txt"

# A run stopped by a signal while it waits for a time stamp server that
# never answers, for as long as it would by default, or while osslsigncode
# signs, ends with the signal's status, says so whatever the step's output
# is redirected to, removes its work folder and the copy of the password
# from the pipe, leaves the previous release as it was and no process
# running; the run after one killed by SIGKILL removes what it left and
# says so. Each run is a job of its own, as a shell runs a command, so
# that its programs get the signal too, as from a terminal; or the signal
# goes to the script alone.
# signal | to | while | status | what the run says
stops=(
    "INT|group|stamping|130|release: stopped by SIGINT"
    "TERM|group|stamping|143|release: stopped by SIGTERM"
    "KILL|group|stamping|137|"
    "INT|group|signing|130|release: stopped by SIGINT"
    "TERM|script|signing|143|release: stopped by SIGTERM"
)
for stop in "${stops[@]}"; do
    IFS='|' read -r signal to step expected_status line <<<"$stop"
    run_name="SIG$signal to the $to while $step"
    rm -rf "$release"
    cp -r "$earlier" "$release"
    waited="^release: asking $silent" named=()
    if [ "$step" = signing ]; then
        waited="^release: signing the program" named=(env "OSSLSIGNCODE=$here/named/osslsigncode")
        touch "$here/slow-signing"
    fi
    # A log of each run's own: the loop below must not read an earlier one's.
    log=$here/stopped-$signal-$step.log
    set -m
    "${named[@]}" bash "$copy/scripts/release.sh" --pkcs12 "$pki/good.p12" \
        --password-file <(cat "$pki/password") --timestamp "$silent" >"$log" 2>&1 &
    job=$!
    set +m
    for ((i = 0; i < 300; i++)); do
        grep -q "$waited" "$log" && break
        sleep 0.1
    done
    copies=$(ls -A "$QUOLBE_SECRET_DIR")
    stopped_at=$SECONDS
    if [ "$to" = group ]; then kill -"$signal" -- "-$job"; else kill -"$signal" "$job"; fi
    status=0
    wait "$job" || status=$?
    rm -f "$here/slow-signing"
    left=$(ps -o pid=,args= -g "$job" || true)
    cat "$log"
    echo "-- $run_name: status $status after $((SECONDS - stopped_at)) s; the copy of the password was: $copies"
    check "$run_name: status $expected_status, at once" [ "$status" -eq "$expected_status" -a $((SECONDS - stopped_at)) -le 5 ]
    if [ -n "$line" ]; then
        check "$run_name: it says so" grep -qx "$line" "$log"
        check "$run_name: and that build/release/ is left as it was" \
            grep -q "^release: build/release/ is left as it was: the earlier release" "$log"
    fi
    check "$run_name: it was $step, with a copy of the password" [ -n "$copies" ]
    [ "$step" != stamping ] || check "$run_name: waiting 30 s at most by default" \
        grep -qx "release: asking $silent for a time stamp (for at most 30 s)" "$log"
    check "$run_name: no process of it is left${left:+: $left}" [ -z "$left" ]
    check "$run_name: the previous release is left as it was" diff -r "$earlier" "$release"
    if [ "$signal" = KILL ]; then
        check "SIGKILL: its work folder and the copy are left" bash -c \
            'compgen -G "$1/build/release-work.*" >/dev/null && [ -n "$(ls -A "$2")" ]' \
            - "$copy" "$QUOLBE_SECRET_DIR"
        status=0
        run_release "$copy" "$here/after.log" || status=$?
        cat "$here/after.log"
        check "the next run ends with 0" [ "$status" -eq 0 ]
        check "it removes the work folder that the killed run left" \
            grep -qE "^release: removed build/release-work\.[A-Za-z0-9]+, which a run that was killed left$" \
            "$here/after.log"
        check "and the copy of the password" \
            grep -qxF "release: removed $QUOLBE_SECRET_DIR/$copies, the copy of a secret that a run that was killed left" \
            "$here/after.log"
    fi
    check "$run_name: no work folder is left" \
        bash -c '! compgen -G "$1/build/release-work.*" >/dev/null' - "$copy"
    check "$run_name: no copy of the password is left" [ -z "$(ls -A "$QUOLBE_SECRET_DIR")" ]
done

# The release names the commit it was built from: the copy as a git
# checkout of its own, committed, then changed.
git -C "$copy" init -q
git -C "$copy" add -A
git -C "$copy" -c user.name=test -c user.email=test@localhost commit -qm "the tree as copied"
commit=$(git -C "$copy" rev-parse HEAD)
status=0
run_release "$copy" "$here/commit.log" || status=$?
cat "$here/commit.log"
check "a release of a git checkout ends with 0" [ "$status" -eq 0 ]
check "its last line names the commit" \
    grep -qx "release: $release (source: commit $commit)" "$here/commit.log"
check "and its toolchain record" grep -qx "source: commit $commit" "$release/toolchain.txt"
echo "// a change not committed" >>"$copy/app/win_main.cpp"
status=0
run_release "$copy" "$here/changed.log" --pkcs12 "$pki/missing.p12" --password-file "$pki/password" ||
    status=$?
cat "$here/changed.log"
check "a run that fails names the release it leaves in place" \
    grep -qx "release: build/release/ is left as it was: the earlier release (source: commit $commit)" \
    "$here/changed.log"
status=0
run_release "$copy" "$here/changed.log" || status=$?
cat "$here/changed.log"
check "a release of changes not committed warns that it is not the commit's program" \
    grep -q "^release: warning: the checkout has changes not committed: the release is not the program of commit ${commit:0:7}" \
    "$here/changed.log"
check "and names them" grep -qx "source: commit $commit, with changes not committed" "$release/toolchain.txt"
finish
