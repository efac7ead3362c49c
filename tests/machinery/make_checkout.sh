#!/bin/bash
# A checkout for the tests of scripts/test.sh itself: its scripts as they
# are, with install-deps.sh and fetch-osslsigncode-2.5.sh doing nothing and
# each tier the stand-in stand_in_tier.sh, which does what
# CHECKOUT/outcomes/PRESET says (a pass of two tests when there is none).
# It also holds the two small ctest projects that the stand-in runs: one
# whose tests pass, one where some fail.
# Usage: make_checkout.sh SOURCE_DIR CHECKOUT
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: make_checkout.sh SOURCE_DIR CHECKOUT" >&2; exit 2; }
source_dir=$1 checkout=$2
rm -rf "$checkout"
mkdir -p "$checkout/outcomes" "$checkout/projects/passed" "$checkout/projects/failed"
cp -r "$source_dir/scripts" "$checkout/"
printf '#!/bin/bash\n' >"$checkout/scripts/install-deps.sh"
printf '#!/bin/bash\n' >"$checkout/scripts/fetch-osslsigncode-2.5.sh"
cp "$(dirname "$0")/stand_in_tier.sh" "$checkout/scripts/test/tier.sh"
cat >"$checkout/projects/passed/CTestTestfile.cmake" <<'PROJECT'
add_test(first true)
add_test(second true)
PROJECT
cat >"$checkout/projects/failed/CTestTestfile.cmake" <<'PROJECT'
add_test(first true)
add_test(second true)
add_test(third false)
add_test(fourth sleep 10)
set_tests_properties(fourth PROPERTIES TIMEOUT 1)
PROJECT
