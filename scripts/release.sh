#!/bin/bash
# Builds the Windows program with the win32 preset's settings, in a build
# folder of its own, and puts it with its SHA-256 into build/release/.
# The build is reproducible: any checkout of the same sources gives the
# same bytes, and so the same sum.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
tree=build/release-tree
cmake --preset win32 -B "$tree" -DBUILD_TESTING=OFF >/dev/null
cmake --build "$tree" --target quolbe_shipped --parallel 8

out=build/release
rm -rf "$out"
mkdir -p "$out"
cp "$tree/shipped/QuolbeChannel.exe" "$out/"
(cd "$out" && sha256sum QuolbeChannel.exe >QuolbeChannel.exe.sha256)
cat "$out/QuolbeChannel.exe.sha256"
echo "release: $PWD/$out"
