#!/bin/bash
# The commands of the README, CONTRIBUTING.md, SECURITY.md and the guides
# (docs/*.md, and the fuzzers' tests/fuzz/README.md), each run once as its
# guide writes it, in the order a newcomer meets them, in a fresh clone of
# the last commit (changes not committed stay out) whose path holds a blank
# and non-ASCII letters, as a checkout's may. Each must end with the status
# that its guide gives and print the line that it promises: one "ok:" or
# "FAILED:" line each, with its time. A command whose placeholder the guide
# leaves to the reader gets a folder of the run's own (/path/to/prefix,
# ROUNDS, CASE); those that need what no clone has (a signing key, a token,
# a Windows machine, a published release) or that change the machine (apt's
# sources, its packages) are named at the end with why they are not run,
# and what runs them instead.
# It builds every tier and runs the test command twice, the interrupt check
# and a case of the stop check: ten minutes or more, by the machine's load.
# No test runs it. The clone and the commands' logs are in a folder of its
# own under /var/tmp, removed when every command passed, kept and named
# otherwise.
# Usage: run_commands.sh
set -euo pipefail
name=run_commands.sh
[ $# -eq 0 ] || { echo "usage: $name   (no arguments)" >&2; exit 2; }
checkout=$(cd "$(dirname "$0")/../.." && pwd)
# As in a newcomer's shell: no display, no prefix or osslsigncode of their own.
unset DISPLAY WINEPREFIX WINEARCH OSSLSIGNCODE
work=$(mktemp -d /var/tmp/guide-commands.XXXXXX)
clone="$work/a b/Проект"
failed=0
trap 'end_run' EXIT
end_run() {
    if [ "$failed" -eq 0 ]; then
        rm -rf "$work"
    else
        echo "$name: the clone and each command's log are kept in $work/"
    fi
}

# run GUIDE STATUS PATTERN COMMAND: COMMAND, in the clone's top folder, must
# end with STATUS and print a line matching PATTERN (grep -E), when one is
# given.
run() {
    local guide=$1 expected=$2 pattern=$3 command=$4 log status=0 started=$SECONDS line
    step=$((step + 1))
    log=$work/logs/$(printf '%03d' "$step").log
    (cd "$clone" && bash -c "$command") </dev/null >"$log" 2>&1 || status=$?
    line="(no output asked for)"
    [ -z "$pattern" ] || line=$(grep -E -m 1 -- "$pattern" "$log" || true)
    if [ "$status" -eq "$expected" ] && [ -n "$line" ]; then
        echo "ok: $guide: $command: exit $status, '$line' ($((SECONDS - started)) s)"
    else
        failed=$((failed + 1))
        echo "FAILED: $guide: $command: exit $status (expected $expected)," \
             "${line:+"'$line'"}${line:-"no line matching '$pattern'"}" \
             "($((SECONDS - started)) s); its output: $log"
    fi
}
step=0
mkdir "$work/logs"
mkdir -p "$(dirname "$clone")"
git clone -q "$checkout" "$clone"
echo "$name: commit $(git -C "$clone" rev-parse --short HEAD), cloned into $clone"
prefix=$work/prefix
passed='^100% tests passed, 0 tests failed out of [0-9]+$'
# Wine's programs end their lines with a carriage return.
gtest_passed='^\[  PASSED  \] [1-9][0-9]* tests?\.'

# One tier alone, from nothing built.
run README.md 0 "$passed" \
    'cmake --preset win32 && cmake --build --preset win32 && ctest --preset win32'
run README.md 0 "$passed" \
    'cmake --preset native && cmake --build --preset native && ctest --preset native'
run tests/fuzz/README.md 0 "$passed" \
    'cmake --preset fuzz && cmake --build --preset fuzz && ctest --preset fuzz'
run docs/testing.md 0 "$passed" \
    'cmake --preset tidy && cmake --build --preset tidy && ctest --preset tidy'
run CONTRIBUTING.md 0 '' 'cmake --preset native && cmake --build --preset native'
run CONTRIBUTING.md 0 '' 'cmake --preset win32 && cmake --build --preset win32'
# A test program alone, each filter matching some case.
run README.md 0 "$gtest_passed" "build/native/tests/portable_tests --gtest_filter='ChannelTags.*'"
run CONTRIBUTING.md 0 "$gtest_passed" "build/native/tests/portable_tests --gtest_filter='StatusText.*'"
run docs/testing.md 0 "$gtest_passed" \
    "build/native/tests/native/native_tests --gtest_filter='Faults.*'"
run README.md 0 "$gtest_passed" \
    "python3 tests/wine/run_in_own_prefix.py e2e_tests --gtest_filter='EndToEndRoad.WarnsFirst*'"
run CONTRIBUTING.md 0 "$gtest_passed" \
    "python3 tests/wine/run_in_own_prefix.py resources_test --gtest_filter='DialogTemplateTest.*'"
run docs/testing.md 0 "$gtest_passed" \
    "python3 tests/wine/run_in_own_prefix.py portable_tests --gtest_filter='ChannelStoreTest.*'"
run docs/testing.md 0 "$gtest_passed" \
    "python3 tests/wine/run_in_own_prefix.py e2e_tests_win64 --gtest_filter='EndToEndRoad.WarnsFirst*'"
# The suites and cases by name, and a filter that matches none.
run CONTRIBUTING.md 0 '^StatusText\.$' 'build/native/tests/portable_tests --gtest_list_tests'
run CONTRIBUTING.md 0 '^EndToEndRoad\.' 'python3 tests/wine/run_in_own_prefix.py e2e_tests --gtest_list_tests'
run CONTRIBUTING.md 0 '^MessageTexts\.' \
    "build/native/tests/portable_tests --gtest_list_tests --gtest_filter='StatusText.*:MessageTexts.*'"
run CONTRIBUTING.md 0 'Running 0 tests' "build/native/tests/portable_tests --gtest_filter='ChannelTexts*'"
run CONTRIBUTING.md 0 '^ui/channel_texts\.cpp:' "git grep -n 'Choose a different channel'"
run tests/fuzz/README.md 0 '^Done [0-9]+ runs' \
    'mkdir -p build/my-corpus && cp tests/fuzz/corpus/elevation_switch_fuzzer/* build/my-corpus/ &&
     build/fuzz/fuzzers/elevation_switch_fuzzer -max_total_time=10 \
         -dict=tests/fuzz/dictionaries/elevation_switch_fuzzer.dict build/my-corpus/'
# ctest's lists, and one test again.
run README.md 0 '^  Test +#[0-9]+: e2e_tests_win64$' 'ctest --preset win32 -N'
run docs/testing.md 0 '^  Test +#1: coverage_report$' 'ctest --preset native -N'
run docs/testing.md 0 '^  Test +#[0-9]+: registry_data_fuzzer$' 'ctest --preset fuzz -N'
run docs/testing.md 0 '^  Test +#[0-9]+: tidy_windows:ui/channel_dialog\.cpp$' 'ctest --preset tidy -N'
run docs/testing.md 0 '"name" : "TIMEOUT"' 'ctest --preset win32 -N --show-only=json-v1'
run docs/testing.md 0 'WINEPREFIX=' 'ctest --preset win32 -N -V'
run docs/releasing.md 0 'run_signing_test\.py" "600" ' "ctest --test-dir build/win32 -N -V -R '^release_signed_on_token\$'"
run docs/testing.md 0 '^\[100%\] Built target ' 'cmake --build --preset win32'
run docs/testing.md 0 "$passed" "ctest --preset tidy -R 'tidy_windows:ui/channel_dialog.cpp'"
run CONTRIBUTING.md 0 "$passed" "ctest --preset win32 -R '^e2e_tests\$'"
run docs/testing.md 0 "$passed" "ctest --preset win32 -R '^e2e_tests\$' -V"
run docs/testing.md 0 'Total Test time' 'ctest --preset win32 --rerun-failed'
# The art drawn again is the art committed.
run CONTRIBUTING.md 0 '' \
    'cmake --build --preset native && build/native/resources/art/quolbe_art_generator resources && git diff --quiet resources'

# Running it under Wine, in the run prefix and in another.
run README.md 0 '^screenshot: /.*/build/win32/run-screenshot\.png$' 'env -u DISPLAY bash scripts/run.sh'
run docs/wine.md 1 "^ +wine: WINEARCH set to win32 but '.*/build/win32/run-prefix' is a 64-bit installation\." \
    'WINEARCH=win32 bash scripts/run.sh'
run docs/wine.md 0 '' 'rm -rf build/win32/run-prefix'
run "docs/wine.md, CONTRIBUTING.md" 0 '^screenshot: ' \
    'rm -rf build/win32/run-prefix && env -u DISPLAY bash scripts/run.sh && cp build/win32/run-screenshot.png docs/dialog.png'
git -C "$clone" show HEAD:docs/dialog.png >"$work/committed-dialog.png"
run CONTRIBUTING.md 0 '^0$' \
    "compare -metric AE docs/dialog.png '$work/committed-dialog.png' null: && git checkout -q docs/dialog.png"
run docs/wine.md 1 '^The product is not registered in ' "WINEPREFIX='$prefix' bash scripts/run.sh"
run docs/wine.md 0 '^reg: The operation completed successfully' \
    "WINEPREFIX='$prefix' wine reg add 'HKCU\\Software\\Tarvix\\Update\\Clients\\{5C1F0B72-3E9A-4A07-B2D4-71E6C0F38D5B}' /v pv /d 1.0.0.0 /f"
run docs/wine.md 0 '^reg: The operation completed successfully' \
    "WINEPREFIX='$prefix' wine reg add 'HKCU\\Software\\Tarvix\\Update\\ClientState\\{5C1F0B72-3E9A-4A07-B2D4-71E6C0F38D5B}' /v ap /d 1.1-beta /f"
run docs/wine.md 0 '^screenshot: ' "WINEPREFIX='$prefix' bash scripts/run.sh"
# The guide's last step ends the prefix; the folder that Wine keeps in /tmp
# for its server, made again by that `wineserver -k`, is this run's.
wine_folder=$(/usr/bin/python3 -c 'import sys; sys.path.insert(0, sys.argv[1] + "/scripts")
import wine_server_folder; print(wine_server_folder.wine_server_folder(sys.argv[2]) or "")' \
    "$clone" "$prefix")
run docs/wine.md 0 '' "WINEPREFIX='$prefix' wineserver -k; rm -rf '$prefix'"
if [ -n "$wine_folder" ]; then rm -rf "$wine_folder"; fi

# The release, and what its guide reads from the program.
run README.md 0 '^release: /.*/build/release, version [0-9]+\.[0-9]+\.[0-9]+ \(source: commit [0-9a-f]+\)$' 'bash scripts/release.sh'
run docs/releasing.md 0 '^QuolbeChannel\.exe: OK$' \
    '(cd build/release && sha256sum -c QuolbeChannel.exe.sha256)'
run README.md 0 '--pkcs12' 'bash scripts/release.sh --help'
run docs/releasing.md 0 '^[0-9]+$' 'stat -c %s build/win32/shipped/QuolbeChannel.exe'
run docs/releasing.md 0 '^libssp\.a\(memcpy-chk\.o\)$' \
    "cd build/win32/shipped && eval \"\$(sed -n 3p CMakeFiles/QuolbeChannel.dir/link.txt) -Wl,-Map=QuolbeChannel.map\"
     sed -n '/^Archive member included/,/^Discarded/p' QuolbeChannel.map | grep -oE '^/[^ ]+' | sed 's|.*/||' | sort -u"
run docs/releasing.md 0 '^import kernel32\.dll ' \
    '/usr/bin/python3 tests/release/read_pe.py imports build/win32/shipped/QuolbeChannel.exe'
run docs/releasing.md 0 '^read_pe\.py: the protections of build/win32/shipped/QuolbeChannel\.exe' \
    '/usr/bin/python3 tests/release/read_pe.py protections --objdump i686-w64-mingw32-objdump build/win32/shipped/QuolbeChannel.exe'
run docs/releasing.md 0 '' 'bash scripts/fetch-osslsigncode-2.5.sh'
run docs/releasing.md 0 'Installed: ' 'apt-cache policy osslsigncode'
run docs/releasing.md 0 '^interrupt_check\.py: nothing outlived any of the runs, and each run after a kill passed$' \
    '/usr/bin/python3 tests/release/signing/interrupt_check.py'
run docs/benchmark.md 0 '^load: .* after$' 'bash scripts/benchmark.sh 3'

# The test command, its checks and cleaning up.
run "README.md, CONTRIBUTING.md" 0 '^total: [0-9]+ passed, 0 failed$' 'bash scripts/test.sh'
# shellcheck disable=SC2016  # the guide's line, expanded by the shell that runs it
run docs/testing.md 0 '^total: [0-9]+ passed, 0 failed$' \
    'work=$(mktemp -d) && git clone -q . "$work" && (cd "$work" && time bash .ci/run); rm -rf "$work"'
run CONTRIBUTING.md 0 '' "git ls-files -z '*.sh' | xargs -0 grep -lZ '^#!' | xargs -0 shellcheck -x"
run docs/testing.md 0 '^run\.sh: every run ended whole$' 'bash tests/stop_check/run.sh build-term'
run docs/testing.md 0 '' 'rm -rf build/win32/wineprefix*'
run docs/wine.md 0 '^i386$' 'dpkg --print-foreign-architectures'
run README.md 0 '^gone$' 'rm -rf build && { [ ! -e build ] && echo gone; }'

cat <<'EOF'
run_commands.sh: not run, as no clone has what they need:
  docs/releasing.md: the three signing roads (--pkcs12, --pkcs11-module, --attach), with
    --timestamp, and pkcs11-tool: they need a key, a token or a signature; the signing
    tests run each road
  docs/releasing.md: --attach DOWNLOADS/... and cmp: they need a published release
  docs/releasing.md: git tag -s v1.0.0, git tag -v v1.0.0: they need the maintainer's
    signing key; release_signing_runs checks the release's reading of a tag
  docs/releasing.md: strace of a signing run: it needs a secret; release_signed checks
    where the secret is opened
  docs/releasing.md: sed -i .../debian.sources, apt-get install -t bookworm-backports:
    they change the machine's apt sources
  docs/releasing.md: interrupt_check.py build/win32 CHECK...: the whole check runs above
  docs/releasing.md: tests/release/list_declared_for_xp.sh: a review aid for a change of
    toolchain, some thousands of compiles; release_imports_declared_for_xp checks its list
  docs/releasing.md: certlm.msc; docs/windows.md: reg query (one machine, and for /f over
    machines.txt), reg add ... /reg:32, start /wait and echo %ERRORLEVEL%, wevtutil,
    certutil -hashfile, Get-FileHash, Get-AuthenticodeSignature: Windows commands;
    e2e_tests run reg add under Wine, the release tests read the program's file
  docs/wine.md: apt-get remove, dpkg --remove-architecture i386, apt-get clean: they
    change the machine's packages
  docs/testing.md: wine_prefix.py start, restart and end: the fixtures run them in every
    win32 ctest above
  docs/testing.md: bash tests/stop_check/run.sh with every case: some seven minutes; one
    case runs above
  docs/testing.md: taskset -c 0,1 bash .ci/run, and taskset -c 0,1 ctest: measurements
    on two CPUs (the whole command takes some eleven minutes there)
  tests/fuzz/README.md: -max_total_time=600 run with 10 in its place
  docs/benchmark.md: ROUNDS of 42 by default run with 3
  CONTRIBUTING.md: bash tests/guides/run_commands.sh: this script
  SECURITY.md: it gives no command
EOF
if [ "$failed" -eq 0 ]; then
    echo "$name: every command did what its guide says"
else
    echo "$name: $failed commands did not do what their guides say (see FAILED above)"
    exit 1
fi
