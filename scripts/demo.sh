#!/usr/bin/env bash
# Sets up the machine, builds the library and the tool, and runs the demo.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh normal
exec build/normal/tools/watchdogcdr demo "$@"
