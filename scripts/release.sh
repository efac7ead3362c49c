#!/bin/bash
# Builds the Windows program for shipping and puts it into build/release/,
# unsigned or signed (see --help). The steps are Python, in
# scripts/release/ (main.py runs them), on Debian's /usr/bin/python3, which
# sees Debian's python3-asn1crypto and python3-cryptography; this installs
# python3 first where it is missing, and the release installs the rest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ ! -x /usr/bin/python3 ] && [ "${QUOLBE_DEPENDENCIES_INSTALLED:-}" != 1 ]; then
    bash "$root/scripts/install-deps.sh"
fi
exec /usr/bin/python3 "$root/scripts/release/main.py" "$@"
