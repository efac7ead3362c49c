#!/bin/bash
# copy_checkout.sh SOURCE COPY: copies the tree of the checkout SOURCE as it
# would be committed (tracked files and new ones not ignored), as
# scripts/release.sh sees a checkout, into COPY, which it empties first.
set -euo pipefail

if [ $# -ne 2 ]; then
    echo "usage: copy_checkout.sh SOURCE COPY" >&2
    exit 2
fi
source=$1 copy=$2
if ! git -C "$source" rev-parse --git-dir >/dev/null 2>&1; then
    echo "copy_checkout.sh: $source is not a git checkout" >&2
    exit 1
fi

rm -rf "$copy"
mkdir -p "$copy"
git -C "$source" ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do
        # A tracked file deleted in the checkout is not part of the tree.
        [ -e "$source/$file" ] || continue
        mkdir -p "$copy/$(dirname "$file")"
        cp -p "$source/$file" "$copy/$file"
    done
