#!/bin/bash
# Builds the Windows program and runs it under Wine: scripts/run_under_wine.py
# runs it, on the display when there is one, else on an X server of its own
# with a screenshot of the dialog.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset win32 >/dev/null
cmake --build --preset win32 --target quolbe_shipped
exec /usr/bin/python3 scripts/run_under_wine.py "$PWD/build/win32/shipped/QuolbeChannel.exe"
