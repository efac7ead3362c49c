#!/bin/bash
# The stop check: stops real runs of the test command in every way and
# shows that nothing of them is left (tests/stop_check/run.py says how).
# Usage: tests/stop_check/run.sh [CASE...]
set -euo pipefail
exec /usr/bin/python3 -B "$(dirname "$0")/run.py" "$@"
