#!/bin/bash
# The test command: every tier of the tests, side by side, each in its build
# folder with its own logs, then a summary of each and the program's
# coverage (scripts/test/runner.py says what it runs and prints). This
# entry installs what is missing, then hands over to the runner, whose
# status is the command's: 0 when every tier passed, 1 otherwise, and
# 128 + the signal's number when a signal stopped the run (130 for Ctrl-C).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/fetch-osslsigncode-2.5.sh
exec /usr/bin/python3 -B scripts/test/runner.py
